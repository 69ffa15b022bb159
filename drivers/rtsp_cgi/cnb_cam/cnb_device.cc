/*
 * Drives CNB cameras through the text replies of their Param.cgi, with the stream itself coming
 * over RTSP. ReadCnbParameters turns a "key = value" listing into the members that later choose
 * the stream URL, the picture size, the audio format and the PTZ speeds. Pure functions do the
 * parsing and mapping, and the device methods add the requests and the locking. Those members are
 * written under m_paramLock, which is held while values are stored or used but released during the
 * CGI requests. Incoming audio takes a detour through a byte swap before it is delivered to the
 * host.
 */
#include "cnb_device.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/audio_format.h"
#include "common/driver_module.h"
#include "common/ptz_record.h"
#include "common/sock_helper.h"
#include "platform/text.h"

namespace cnb {
namespace {

// The speeds a move starts with are the host's last ones.
constexpr netdev::PtzRecord kPtz{
    .caps = netdev::PtzCapsFirst(9), .pan = {.min = 1, .max = 63}, .tilt = {.min = 1, .max = 63}, .presets = 255};

constexpr int kCgiWaitMs = 5000;
constexpr size_t kListBytes = 8192;
// GetStreamProps announces this codec for 16-bit PCM and OnRtspData compares against it to decide
// whether to swap bytes, so both must keep using the same value.
constexpr CODEC_TYPE kPcm = static_cast<CODEC_TYPE>(0xE00);

constexpr rtsp_cgi::ImageKey kImageKeys[] = {
    {"condition.brightness = ", "", 1},
    {"condition.contrast = ", "", 0},
    {"condition.saturation = ", "", 2},
};

// The cameras write "key = value" (any blanks around "="), read from the first place of the key.
using netdev::SpacedValue;

// Works in two steps: SpacedValue finds the text after the key and its "=", then the number is
// read from there. An absent key gives nullopt, which callers take as "keep the old value", not as
// 0.
std::optional<int> NumberOf(std::string_view reply, std::string_view key) {
  const auto value = SpacedValue(reply, key);
  return value ? rtsp_cgi::NumberAfter(*value, "") : std::nullopt;
}

std::optional<std::string> WordOf(std::string_view reply, std::string_view key, size_t maxLength) {
  const auto value = SpacedValue(reply, key);
  return value ? rtsp_cgi::WordAfter(*value, "", maxLength) : std::nullopt;
}

}  // namespace

// Each field is filled independently, so a reply that lacks some keys still yields the others.
// ReadCnbParameters relies on the empty ones to leave its members alone.
CnbParams ParseCnbParams(std::string_view reply) {
  CnbParams p;
  p.platform = WordOf(reply, "sysinfo.platform", 31);
  p.rtspPort = NumberOf(reply, "rtp.rtspport");
  p.dualCodec = NumberOf(reply, "video.dualcodecflag");
  p.cameraAudio = NumberOf(reply, "audio.audioflag");
  p.audioEncoding = NumberOf(reply, "audio.encoding");
  p.mainResolution = NumberOf(reply, "video.resolution");
  p.mainCodec = NumberOf(reply, "video.codec");
  p.mainFrameRate = NumberOf(reply, "video.framerate");
  p.subResolution = NumberOf(reply, "video.dualresolution");
  p.subFrameRate = NumberOf(reply, "video.dualframerate");
  p.ptzCameraId = NumberOf(reply, "ptzcfg.cameraid");
  p.panSpeed = NumberOf(reply, "ptzcfg.panspeed");
  p.tiltSpeed = NumberOf(reply, "ptzcfg.tiltspeed");
  return p;
}

// The result 3 is what CnbResolutionToSize and CnbStreamUrl test for; the match is case-sensitive
// and may lie anywhere in the text.
int PlatformType(std::string_view platform) { return platform.find("A_TYPE") != std::string_view::npos ? 3 : 0; }

// Any code outside 1 to 8 gives 640x480. For example, code 3 gives 720x480 from either table, but
// on an INS2000 model that is not platform type 3 the last step replaces it with 704x480.
void CnbResolutionToSize(int code, int platformType, bool ins2000, int* width, int* height) {
  struct Size {
    int width, height;
  };
  // Codes 1 to 8; the other platforms' code 1 and 3 depend on the INS2000 models.
  static constexpr Size kTypeA[] = {{352, 240}, {640, 480}, {720, 480}, {640, 480},
                                    {1280, 1024}, {1280, 720}, {1920, 1080}, {320, 240}};
  static constexpr Size kOther[] = {{320, 240}, {640, 480}, {720, 480}, {1024, 768},
                                    {1280, 960}, {640, 480}, {640, 480}, {640, 480}};
  Size s{640, 480};
  // Code 2 is left out because both tables hold the default 640x480 for it; the range test keeps
  // code - 1 inside the eight entries.
  if (code >= 1 && code <= 8 && code != 2) s = platformType == 3 ? kTypeA[code - 1] : kOther[code - 1];
  if (platformType != 3 && ins2000 && code == 1) s = {352, 240};
  if (platformType != 3 && ins2000 && code == 3) s = {704, 480};
  *width = s.width;
  *height = s.height;
}

// An unknown code gives nullopt rather than a default, so GetStreamProps leaves the codec already
// in the parameters.
std::optional<CODEC_TYPE> CnbCodec(int code) {
  switch (code) {
    case 1: return CODEC_MJPEG;
    case 2: return CODEC_MPEG4;
    case 3: return CODEC_H264;
    default: return std::nullopt;
  }
}

// Platform type 3 serves both streams on one port and tells them apart by path; on the others the
// port alone selects the stream and no path is sent.
std::string CnbStreamUrl(std::string_view address, int platformType, bool subStream, int rtspPort, int subStreamPort) {
  const std::string host = "rtsp://" + std::string(address) + ":";
  if (platformType == 3) return host + std::to_string(rtspPort) + (subStream ? "/sub" : "/main");
  return host + std::to_string(subStream ? subStreamPort : rtspPort);
}

// The model name is preferred, and the platform text stands in when the reply has no model name,
// so a reply to a query for the platform alone can still identify the camera.
std::optional<std::string> IdentifiedName(std::string_view reply) {
  if (auto name = WordOf(reply, "sysinfo.modelname", 63)) return name;
  return WordOf(reply, "sysinfo.platform", 63);
}

std::span<const rtsp_cgi::ImageKey> ImageKeys() { return kImageKeys; }

// The buffers must not overlap: swapping 12 34 in place would write 34 first and then copy it
// back, giving 34 34. The odd last byte of an uneven length is copied unchanged, and length 0
// writes nothing.
void SwapPcm16(const char* in, size_t length, char* out) {
  size_t i = 0;
  for (; i + 1 < length; i += 2) {
    out[i] = in[i + 1];
    out[i + 1] = in[i];
  }
  if (i < length) out[i] = in[i];
}

// Delegating keeps the loaded login alive until the other constructor has finished, so the c_str()
// pointers given to the base stay valid while it is being built.
CCnbDevice::CCnbDevice() : CCnbDevice(netdev::LoadDefaultLogin()) {}

CCnbDevice::CCnbDevice(const netdev::DefaultLogin& login)
    : rtsp_cgi::CRtspDevice<IRTSPClient>("CNB", login.user.c_str(), login.password.c_str(), kConfig) {}

HRESULT CCnbDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) { return netdev::WriteSupportedCaps(caps, 1, 0, 0); }

// The caller's model buffer must hold 64 characters; it may be null, and it is written only on
// success. The "(Main Stream)" ending matters later, since SubStreamChosen looks for "Sub Stream"
// in the host's model text.
HRESULT CCnbDevice::CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) {
  if (!ipAddress) return E_FAIL;
  const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(
      {ipAddress, port, user ? user : "", password ? password : ""},
      "GET /cgi-bin/Param.cgi?action=list&group=sysinfo.platform HTTP/1.1", 512, kCgiWaitMs, ExchangeSockets());
  if (a.status != 200) return E_FAIL;
  const auto name = IdentifiedName(a.reply);
  if (!name) return E_FAIL;
  if (model) platform::CopyText(model, 64, rtsp_cgi::ModelText("CNB", *name + "(Main Stream)"));
  return S_OK;
}

// Makes two requests, and S_OK needs both to answer 200. If only the second fails, the parameters
// from the first are already stored although the result is E_FAIL.
HRESULT CCnbDevice::ReadCnbParameters() {
  const rtsp_cgi::CgiAnswer list = AdvRequest("GET /cgi-bin/Param.cgi?action=list HTTP/1.1", kListBytes, kCgiWaitMs);
  if (list.status != 200) return E_FAIL;
  const std::string name = HostModelText();
  {
    std::lock_guard<std::mutex> g(m_paramLock);
    // Once per device object, reconnects included: the user need not be told again.
    const bool subStream = name.find("Sub Stream") != std::string::npos;
    // The window pointer doubles as the "already told" mark. The flag text is matched with exactly
    // one blank on each side of "=".
    if (subStream && list.reply.find("video.dualcodecflag = 0") != std::string::npos && !m_pSubStreamWarning) {
      char text[netdev::CMsgWindow::kTextCapacity];
      std::snprintf(text, sizeof text, "The sub stream in channel %d is disable. It will connect to main stream.",
                    m_nCameraID + 1);
      m_pSubStreamWarning = std::make_unique<netdev::CMsgWindow>(text);
    }
    // Storing under one lock lets a reader holding it see values from a single reply. Keys the
    // camera left out keep their earlier values.
    const CnbParams p = ParseCnbParams(list.reply);
    if (p.platform) m_nPlatformType = PlatformType(*p.platform);
    if (p.rtspPort) m_nRtspPort = *p.rtspPort;
    if (p.dualCodec) m_bDualCodec = *p.dualCodec;
    if (p.cameraAudio) m_bCameraAudio = *p.cameraAudio;
    if (p.audioEncoding) m_nAudioEncoding = *p.audioEncoding;
    if (p.mainResolution) m_nMainResolution = *p.mainResolution;
    if (p.mainCodec) m_nMainCodec = *p.mainCodec;
    if (p.mainFrameRate) m_nMainFrameRate = *p.mainFrameRate;
    if (p.subResolution) m_nSubResolution = *p.subResolution;
    if (p.subFrameRate) m_nSubFrameRate = *p.subFrameRate;
    if (p.ptzCameraId) m_nPtzCameraId = *p.ptzCameraId;
    if (p.panSpeed) m_nPanSpeed = *p.panSpeed;
    if (p.tiltSpeed) m_nTiltSpeed = *p.tiltSpeed;
  }
  const rtsp_cgi::CgiAnswer condition =
      AdvRequest("GET /cgi-bin/Param.cgi?action=list&group=condition HTTP/1.1", kListBytes, kCgiWaitMs);
  if (condition.status != 200) return E_FAIL;
  // A host thread may be reading the cache meanwhile.
  KeepImageReading(condition.reply, kImageKeys);
  return S_OK;
}

// Call with m_paramLock held, as BuildStreamUrl and GetStreamProps do: it reads m_bDualCodec
// without locking. A sub stream name alone is not enough; with the dual codec flag 0 the main
// stream is used.
bool CCnbDevice::SubStreamChosen() {
  return m_bDualCodec && HostModelText().find("Sub Stream") != std::string::npos;
}

void CCnbDevice::BuildStreamUrl(char* url, size_t size) {
  // Taken here, so a caller must not already hold this non-recursive mutex.
  std::lock_guard<std::mutex> g(m_paramLock);
  std::snprintf(url, size, "%s",
                CnbStreamUrl(m_szIPAddr, m_nPlatformType, SubStreamChosen(), m_nRtspPort, m_nSubStreamPort).c_str());
}

HRESULT CCnbDevice::AfterConnect() {
  if (!m_rtsp.HasClient()) return E_FAIL;
  m_dwStreamThreadType = 0;
  m_bStreamByThreads = 0;
  bool cameraAudioOff;
  {
    // Copied out so that the lock is free again before the request below, which may take seconds,
    // and before BuildStreamUrl locks it.
    std::lock_guard<std::mutex> g(m_paramLock);
    cameraAudioOff = m_bCameraAudio == 0;
  }
  // The text as the cameras' own tools send it, blanks included.
  if (m_bUseAudio && cameraAudioOff)
    AdvRequest("GET /cgi-bin/Param.cgi?action=update&&audio.audioflag = 1 HTTP/1.1", kListBytes, kCgiWaitMs);
  char url[256] = "";
  BuildStreamUrl(url, sizeof url);
  OpenClient(url, m_config.openTransport);
  return S_OK;
}

// Answers S_OK even when the camera cannot be read; the video parameters then stay as the caller
// passed them, while the audio format is still filled from the last known encoding.
HRESULT CCnbDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video) return E_POINTER;
  if (ReadCnbParameters() == S_OK) {
    const std::string name = HostModelText();
    std::lock_guard<std::mutex> g(m_paramLock);
    const bool sub = SubStreamChosen();
    int width = 0, height = 0;
    CnbResolutionToSize(sub ? m_nSubResolution : m_nMainResolution, m_nPlatformType,
                        name.find("INS2000") != std::string::npos, &width, &height);
    StoreVideoSize(*video, width, height);
    const int fps = sub ? m_nSubFrameRate : m_nMainFrameRate;
    // The interval is in units of 100 ns: 30 frames per second gives 10000000 / 30 = 333333. The
    // test also avoids dividing by zero when no rate is known.
    if (fps > 0) StoreVideoFrameInterval(*video, 10000000 / fps);
    // No key names the sub stream's codec: the one Connect set stays.
    if (const auto codec = sub ? std::nullopt : CnbCodec(m_nMainCodec)) {
      StoreVideoCodec(*video, *codec);
      if (*codec == CODEC_H264) StoreVideoPort(*video, static_cast<int32_t>(m_nRtspPort));
    }
  }
  if (audio) {
    int encoding;
    {
      // InitPTZCtrl reads the lists again on another host thread.
      std::lock_guard<std::mutex> g(m_paramLock);
      encoding = m_nAudioEncoding;
    }
    if (encoding == 2) {
      // The byte rate follows from the other fields: 8000 samples of 2 bytes are 16000 bytes a
      // second. In the other branch, 8000 samples of 2 bits are 2000.
      const WAVEFORMATEX w{.wFormatTag = 1, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 16000,
                           .nBlockAlign = 2, .wBitsPerSample = 16, .cbSize = 0};
      netdev::SetAudioFormat(audio, kPcm, w);
    } else {
      const WAVEFORMATEX w{.wFormatTag = 69, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 2000,
                           .nBlockAlign = 1, .wBitsPerSample = 2, .cbSize = 0};
      netdev::SetAudioFormat(audio, static_cast<CODEC_TYPE>(0xD00), w);
    }
  }
  return S_OK;
}

// The swap goes into m_pcm, so the client's buffer stays untouched; the next PCM block overwrites
// m_pcm. Other codecs, and empty or null blocks, pass through unchanged.
void CCnbDevice::OnRtspData(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height, char* data) {
  if (codec == kPcm && data && length > 0) {
    // The cameras send their samples big-endian; the host plays little-endian PCM.
    m_pcm.resize(static_cast<size_t>(length));
    SwapPcm16(data, m_pcm.size(), m_pcm.data());
    DeliverData(codec, kind, length, fps, width, height, m_pcm.data());
    return;
  }
  DeliverData(codec, kind, length, fps, width, height, data);
}

HRESULT CCnbDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!value) return E_POINTER;
  // A property outside 0 to 3 is answered as 0 with S_OK, without asking the camera.
  if (property < 0 || property > 3) {
    *value = 0;
    return S_OK;
  }
  return CachedImageValue(static_cast<int>(property), value, 1, [this]() -> std::optional<std::string> {
    const rtsp_cgi::CgiAnswer a =
        AdvRequest("GET /cgi-bin/Param.cgi?action=list&group=condition HTTP/1.1", kListBytes, kCgiWaitMs);
    if (a.status != 200) return std::nullopt;
    return a.reply;
  }, kImageKeys, false);
}

HRESULT CCnbDevice::InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                                _tagPTZINFO* info) {
  SetUpPtzControl(cameraId, address, port, user, password, PtzIdentify::kResolved);
  // The result is not checked: PTZ is enabled even if the camera does not answer, with the values
  // held from before.
  ReadCnbParameters();
  m_bPtzEnabled = 1;
  if (info) {
    int cameraNumber;
    {
      std::lock_guard<std::mutex> g(m_paramLock);
      cameraNumber = m_nPtzCameraId;
    }
    // Copied bytewise, so the place inside hostArea needs no int alignment.
    std::memcpy(info->hostArea + 4, &cameraNumber, sizeof cameraNumber);
    netdev::WritePtzInfo(kPtz.WithInitial(m_nPanSpeed, m_nTiltSpeed), m_szPtzText, info);
  }
  return S_OK;
}

// Only starts are sent; a stop returns without a request. The position goes out in hexadecimal, so
// 255 becomes 0xFF, and even eight digits fit the 96-byte buffer.
void CCnbDevice::Move(bool start, int position) {
  if (!start || !m_bPtzEnabled) return;
  char request[96];
  std::snprintf(request, sizeof request, "GET /cgi-bin/Param.cgi?action=update&condition.dptzpos=0x%X HTTP/1.1",
                position);
  AdvRequest(request, kListBytes, kCgiWaitMs);
}

}  // namespace cnb
