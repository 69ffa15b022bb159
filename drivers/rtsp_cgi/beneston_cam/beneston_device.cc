/*
 * Turns the camera's sysparam.cgi replies into the host's stream URL, video and audio records and
 * image controls. CheckIPCamModel keeps the model code, which later selects the key prefix of
 * image writes. GetStreamProps reads the settings page through ParseSysParams and keeps the RTSP
 * port and dual-stream mode, from which BuildStreamUrl makes the URL. Parsing and code tables are
 * free functions that touch no device state, and a setting missing from a reply falls back to a
 * default or an earlier value.
 */
#include "beneston_device.h"

#include <algorithm>
#include <cstdio>

#include "common/audio_format.h"
#include "common/driver_module.h"
#include "common/reply_readers.h"
#include "platform/number.h"
#include "platform/text.h"

namespace beneston {
namespace {

// The wait of every CgiGet here; image writes go through AdvRequest with a shorter one of their
// own.
constexpr int kCgiWaitMs = 3000;

// The last number is the host's property index. It must agree with the order of kDefaults and
// kWords below: 0 contrast, 1 brightness, 2 saturation, 3 hue.
constexpr rtsp_cgi::ImageKey kImageKeys[] = {
    {"_BRIGHTNESS=", "", 1},
    {"_SATURATION=", "", 2},
    {"_CONTRAST=", "", 0},
    {"_HUE=", "", 3},
};

// key found by the rule (its separator right after it), then "%d" read there; code unchanged
// otherwise.
void ReadCode(std::string_view text, std::string_view key, const netdev::KeyRule& rule, int* code) {
  if (const auto value = netdev::ValueAfter(text, key, rule))
    if (auto v = netdev::LeadingNumber(*value)) *code = *v;
}

StreamSetting SettingOf(int rateCode, int resolutionCode) {
  StreamSetting s;
  s.fps = FrameRateOfCode(rateCode);
  ResolutionOfCode(resolutionCode, &s.width, &s.height);
  return s;
}

}  // namespace

int FrameRateOfCode(int code) {
  static constexpr int kRates[] = {5, 10, 15, 20, 25};
  // Code 3 gives 15; anything outside 1 to 5 gives 30. The result is never 0, which GetStreamProps
  // relies on when it divides by it.
  return code >= 1 && code <= 5 ? kRates[code - 1] : 30;
}

void ResolutionOfCode(int code, int* width, int* height) {
  struct Size {
    int code, width, height;
  };
  static constexpr Size kSizes[] = {{1, 176, 120}, {2, 352, 240}, {3, 720, 480}, {4, 176, 144},
                                    {5, 352, 288}, {6, 720, 576}, {7, 160, 120}, {9, 640, 480}};
  *width = 320;
  *height = 240;
  // The defaults are written first, so a code without a row, such as 0 or 8, leaves 320x240.
  for (const Size& s : kSizes)
    if (s.code == code) {
      *width = s.width;
      *height = s.height;
    }
}

// Codes carry over from one setting to the next. With FRAMERATE=2 and no FRAMERATE2, stream 2 also
// runs at 10 frames a second, so the order of the reads matters.
SysParams ParseSysParams(std::string_view reply) {
  SysParams p;
  // The first place of the key counts, and its "=" must follow it there.
  constexpr netdev::KeyRule kEquals{.separator = "="};
  auto number = [&](std::string_view key, const netdev::KeyRule& rule) -> std::optional<int> {
    const auto value = netdev::ValueAfter(reply, key, rule);
    return value ? netdev::LeadingNumber(*value) : std::nullopt;
  };
  p.rtspPort = number("RTSPPORT", kEquals);
  p.dualStream = number("DUALBITSTREAM", kEquals);
  p.mp2Rate = number("MP2RATE=", {});
  // Each setting starts from the codes read before it; the stream-1 keys are also the tails of
  // the JPEG setting's keys, whose places do not count for them.
  int rate = 30, resolution = 0;
  // The starting codes 30 and 0 are in neither table, so a reply without these keys gives 30
  // frames a second at 320x240.
  ReadCode(reply, "FRAMERATE", {.notAfter = 'J', .separator = "="}, &rate);
  ReadCode(reply, "RESOLUTION=", {.notAfter = 'J'}, &resolution);
  p.stream1 = SettingOf(rate, resolution);
  ReadCode(reply, "FRAMERATE2", kEquals, &rate);
  ReadCode(reply, "RESOLUTION2=", {}, &resolution);
  p.stream2 = SettingOf(rate, resolution);
  ReadCode(reply, "JFRAMERATE", kEquals, &rate);
  ReadCode(reply, "JRESOLUTION=", {}, &resolution);
  p.jpeg = SettingOf(rate, resolution);
  return p;
}

std::span<const rtsp_cgi::ImageKey> ImageKeys() { return kImageKeys; }

std::optional<int> ModelCodeOfReply(std::string_view reply) { return rtsp_cgi::NumberAfter(reply, "model="); }

std::string ModelNameOfCode(int code) {
  return code == 605 ? std::string("VCC-5000IP") : "Unknown(" + std::to_string(code) + ")";
}

// Clamped before the division, so the result stays within 1 to 19: 500 gives 1, 2500 is cut to 2,
// and 60000 gives 19.
int AlarmSeconds(ULONG milliseconds) { return static_cast<int>(std::clamp<ULONG>(milliseconds, 1000, 19000) / 1000); }

// A missing or unknown code gives 32000 bytes a second, that is 256 kbit/s; code 0 is 32 kbit/s.
DWORD AudioBytesPerSecond(std::optional<int> mp2Rate) {
  if (!mp2Rate) return 32000;
  switch (*mp2Rate) {
    case 0: return 4000;
    case 1: return 6000;
    case 2: return 8000;
    default: return 32000;
  }
}

CBenestonDevice::CBenestonDevice() : CBenestonDevice(netdev::LoadDefaultLogin()) {}

CBenestonDevice::CBenestonDevice(const netdev::DefaultLogin& login)
    : rtsp_cgi::CRtspDevice<IRTSPClient>("BENESTON", login.user.c_str(), login.password.c_str(), kConfig) {}

HRESULT CBenestonDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  return netdev::WriteSupportedCaps(caps, 1, 0, 0);
}

// Returns 0 when identified, 1 when the reply contains "401", and E_FAIL for a null address, no
// answer or no model number. A given model buffer must hold 64 characters and is written only on
// success.
HRESULT CBenestonDevice::CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) {
  if (!ipAddress) return E_FAIL;
  const rtsp_cgi::CgiTarget target{ipAddress, port, user ? user : "", password ? password : ""};
  const rtsp_cgi::CgiAnswer a =
      rtsp_cgi::CgiGet(target, "GET /cgi-bin/sysparam.cgi?element=model HTTP/1.1", 256, kCgiWaitMs, ExchangeSockets());
  if (!a.Ok()) return E_FAIL;
  if (a.reply.find("401") != std::string::npos) return 1;
  const auto code = ModelCodeOfReply(a.reply);
  if (!code) return E_FAIL;
  // Kept even when the caller wants no text, because SetVideoProcAmpImpl needs it.
  m_nModelCode = *code;
  if (model) platform::CopyText(model, 64, rtsp_cgi::ModelText("BENESTON", ModelNameOfCode(*code)));
  return 0;
}

void CBenestonDevice::BuildStreamUrl(char* url, size_t size) {
  // Stream 2 still gets /v1 while m_nDualStream is 0, so GetStreamProps has to have read that mode
  // first.
  if (m_nDualStream == 0 || m_nStreamNo == 1)
    std::snprintf(m_szRtspUrl, sizeof m_szRtspUrl, "rtsp://%s:%d/v1", m_szIPAddr, m_nRtspPort);
  else if (m_nStreamNo == 2)
    std::snprintf(m_szRtspUrl, sizeof m_szRtspUrl, "rtsp://%s:%d/v2", m_szIPAddr, m_nRtspPort);
  std::snprintf(url, size, "%s", m_szRtspUrl);
}

// Fills the records with stored values first, then overwrites them from the camera's reply. A
// camera that does not answer therefore still yields S_OK and a usable video record, but the audio
// record stays untouched.
HRESULT CBenestonDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video) return E_POINTER;
  CRtspDevice::GetStreamProps(video, nullptr);  // the channel's stored codec and size
  StoreVideoPort(*video, 80);
  StoreVideoFrameInterval(*video, kDefaultFrameInterval);
  const rtsp_cgi::CgiAnswer a =
      rtsp_cgi::CgiGet(CameraTarget(), "GET /cgi-bin/sysparam.cgi HTTP/1.1", 2048, kCgiWaitMs, ExchangeSockets());
  if (!a.Ok()) return S_OK;
  KeepImageReading(a.reply, kImageKeys);
  const SysParams p = ParseSysParams(a.reply);
  // An absent or unusable port leaves the current one in place.
  if (const auto port = platform::PortNumber(p.rtspPort)) m_nRtspPort = *port;
  if (p.dualStream) m_nDualStream = *p.dualStream;
  StreamSetting s = p.stream1;
  CODEC_TYPE streamCodec = CODEC_MPEG4;
  // Mode 2 makes the second stream the JPEG one; in other modes stream 2 is MPEG4 with its own
  // settings.
  if (m_nStreamNo == 2 && m_nDualStream == 2) {
    streamCodec = CODEC_MJPEG;
    s = p.jpeg;
  } else if (m_nStreamNo == 2) {
    s = p.stream2;
  }
  // A reconnect runs here on the stream thread while the host may read the records.
  StoreVideoCodec(*video, streamCodec);
  // The interval is in units of 100 ns: 25 frames a second give 400000.
  StoreVideoFrameInterval(*video, 10000000 / s.fps);
  StoreVideoSize(*video, s.width, s.height);
  if (audio) {
    // The format is MPEG audio, and cbSize 22 is the length of the MPEG1WAVEFORMAT fields after
    // the plain header, which the next call fills in.
    netdev::SetAudioFormat(audio, static_cast<CODEC_TYPE>(0x1100),
                           WAVEFORMATEX{.wFormatTag = 0x50, .nChannels = 1, .nSamplesPerSec = 16000,
                                        .nAvgBytesPerSec = AudioBytesPerSecond(p.mp2Rate), .nBlockAlign = 1,
                                        .wBitsPerSample = 0, .cbSize = 22});
    netdev::SetMpeg1WaveExtension(audio, {.headBitrate = 64000, .headFlags = 20});
  }
  // The camera's UPnP is switched on for the search to find it.
  rtsp_cgi::CgiGet(CameraTarget(), "GET /cgi-bin/upnp.cgi?UPNP=1 HTTP/1.1", 256, kCgiWaitMs, ExchangeSockets());
  return S_OK;
}

HRESULT CBenestonDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  static constexpr LONG kDefaults[] = {138, 71, 0, 64};
  if (property < 0 || property > 3) return static_cast<HRESULT>(0x80070490);
  *min = 0;
  *max = 255;
  *step = 1;
  *def = kDefaults[property];
  return S_OK;
}

HRESULT CBenestonDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!value) return E_POINTER;
  // An unknown property reads as 0 with success, unlike the range and write calls, which refuse
  // it.
  if (property < 0 || property > 3) {
    *value = 0;
    return S_OK;
  }
  // The lambda is the query used when a fresh reading is needed; nullopt tells the cache that the
  // camera gave none.
  return CachedImageValue(static_cast<int>(property), value, 1, [this]() -> std::optional<std::string> {
    const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(CameraTarget(), "GET /cgi-bin/sysparam.cgi?group=image HTTP/1.1",
                                                   512, kCgiWaitMs, ExchangeSockets());
    if (!a.Ok()) return std::nullopt;
    return a.reply;
  }, kImageKeys, false);
}

HRESULT CBenestonDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  static constexpr const char* kWords[] = {"CONTRAST", "BRIGHTNESS", "SATURATION", "HUE"};
  if (property < 0 || property > 3) return E_INVALIDARG;
  // For model 605, brightness 100 becomes SA7113_BRIGHTNESS=100; for other models it is
  // _BRIGHTNESS=100.
  const std::string request = std::string("GET /activex.cgi?") + (m_nModelCode == 605 ? "SA7113" : "") + "_" +
                              kWords[property] + "=" + std::to_string(value) + " HTTP/1.0";
  AdvRequest(request, 256, 1000);
  // The camera's answer to this page says nothing of whether the value was taken.
  return E_NOTIMPL;
}

// Sends whole seconds, so 5000 becomes IODOUTTIME=5. The result depends on the exchange alone; the
// reply's text is not read.
HRESULT CBenestonDevice::SetAlarmInterval(ULONG interval) {
  const std::string request = "GET /cgi-bin/IoAlarm.cgi?IODOUTTIME=" + std::to_string(AlarmSeconds(interval)) + " HTTP/1.1";
  const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(DioTarget(), request, 256, kCgiWaitMs, ExchangeSockets());
  return a.Ok() ? S_OK : E_FAIL;
}

}  // namespace beneston
