/*
 * Talks to YOKO cameras in two ways: HTTP requests to /ips/param.cgi fetch the model name, RTSP
 * port, picture size and rate, while an RTSP client carries the stream. CheckIPCamModel works on
 * the address it is given and leaves the stream records alone. GetStreamProps fills the caller's
 * records from the camera's pages, and AfterConnect opens the client on a URL made from the port
 * and codec of the video record. Both take m_paramLock around that work. The free functions at the
 * top only parse reply text and hold no state.
 */
#include "yoko_device.h"

#include <cstdio>

#include "common/audio_format.h"
#include "common/driver_module.h"
#include "common/sock_helper.h"
#include "platform/text.h"

namespace yoko {
namespace {

constexpr int kIdentifyWaitMs = 7000;
constexpr int kParamWaitMs = 3000;
constexpr size_t kParamBytes = 10240;

}  // namespace

std::string_view StreamGroup(CODEC_TYPE codec) {
  return codec == CODEC_MPEG4 ? "VideoStr" : codec == CODEC_MJPEG ? "VideoStr1" : "";
}

std::optional<std::string> ModelOfDevicePage(std::string_view reply) {
  const auto name = rtsp_cgi::WordAfter(reply, "IpDevice.deviceModelName=", 15);
  if (!name) return std::nullopt;
  return rtsp_cgi::ModelText("YOKO", *name + "(MPEG4)");
}

bool SizeOfGroup(std::string_view reply, std::string_view group, int* width, int* height) {
  // The dot after the group keeps the streams apart: the key "Channel.0.VideoStr.resolution="
  // cannot match a "Channel.0.VideoStr1.resolution=" line.
  const std::string key = "Channel.0." + std::string(group) + ".resolution=";
  const auto word = rtsp_cgi::WordAfter(reply, key, 7);
  if (!word) return false;
  // Compared as written: "qvga" is not a size word.
  static constexpr struct {
    std::string_view word;
    int width, height;
  } kSizes[] = {{"QVGA", 320, 240}, {"VGA", 640, 480}, {"QQVGA", 160, 120}};
  // Whole words are compared, so the table's order does not matter although "QQVGA" contains
  // "QVGA" and "VGA".
  for (const auto& s : kSizes)
    if (*word == s.word) {
      *width = s.width;
      *height = s.height;
      return true;
    }
  return false;
}

int RateOfGroup(std::string_view reply, std::string_view group) {
  return rtsp_cgi::NumberAfter(reply, "Channel.0." + std::string(group) + ".fps=").value_or(30);
}

CYokoDevice::CYokoDevice() : CYokoDevice(netdev::LoadDefaultLogin()) {}

CYokoDevice::CYokoDevice(const netdev::DefaultLogin& login)
    : rtsp_cgi::CRtspDevice<IRTSPClient>("YOKO", login.user.c_str(), login.password.c_str(), kConfig) {}

HRESULT CYokoDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) { return netdev::WriteSupportedCaps(caps, 1, 1, 0); }

HRESULT CYokoDevice::CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) {
  if (!ipAddress) return E_FAIL;
  // A null user or password becomes an empty string, and each is cut to 31 characters.
  rtsp_cgi::CgiTarget target{ipAddress, port, std::string(user ? user : "").substr(0, 31),
                             std::string(password ? password : "").substr(0, 31)};
  bool resent = false, defaultsTried = false;
  // Ends after at most three requests, since each flag permits one repeat. For example, an unsent
  // request, then a 401, then a 401 to the factory login ends in E_FAIL at the status check.
  for (;;) {
    const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(target, "GET /ips/param.cgi?action=list&group=IpDevice HTTP/1.1",
                                                   512, kIdentifyWaitMs, ExchangeSockets());
    if (!a.connected) return E_FAIL;
    if (!a.sent) {
      // Once more from the connection on; a camera that takes no request twice is not asked again.
      if (resent) return E_FAIL;
      resent = true;
      continue;
    }
    if (a.status == 401 && !defaultsTried) {
      defaultsTried = true;
      target.user = m_szDefaultUser;
      target.password = m_szDefaultPassword;
      continue;
    }
    if (a.status != 200) return E_FAIL;
    const auto text = ModelOfDevicePage(a.reply);
    if (!text) return E_FAIL;
    // The caller's buffer must hold 64 bytes; a null model still gets the identification result.
    if (model) platform::CopyText(model, 64, *text);
    return S_OK;
  }
}

// Takes no lock itself: AfterConnect already holds m_paramLock, which is not recursive.
void CYokoDevice::BuildStreamUrl(char* url, size_t size) {
  const _tagVideoParams* v = GetVideoParams();
  std::snprintf(url, size, "rtsp://%s:%d%s", m_szIPAddr, static_cast<int>(v->port),
                v->codec == CODEC_MPEG4 ? "" : "/jpegmp2");
}

HRESULT CYokoDevice::AfterConnect() {
  if (!m_rtsp.HasClient()) return E_FAIL;
  m_bStreamByThreads = 0;
  char url[256] = "";
  {
    // Held only while the URL is built, so opening the client does not keep GetStreamProps
    // waiting.
    std::lock_guard<std::mutex> g(m_paramLock);
    BuildStreamUrl(url, sizeof url);
  }
  OpenClient(url, m_config.openTransport);
  return S_OK;
}

HRESULT CYokoDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video) return E_POINTER;
  return ReadStreamPropsReporting91([&] {
    std::lock_guard<std::mutex> g(m_paramLock);
    return ReadStreamSettings(video, audio);
  });
}

bool CYokoDevice::ReadStreamSettings(_tagVideoParams* video, _tagAudioParams* audio) {
  // Each answer: whether the operation goes on; a 401 ends it as a refusal.
  bool refused = false;
  // Only a 401 makes the function return true; any other status but 200 also stops the reading,
  // but returns false.
  auto usable = [&refused](const rtsp_cgi::CgiAnswer& a) {
    refused = a.status == 401;
    return a.status == 200;
  };
  const rtsp_cgi::CgiAnswer ports = AdvRequest("GET /ips/param.cgi?action=list&group=Port HTTP/1.1", kParamBytes,
                                               kParamWaitMs);
  if (!usable(ports)) return refused;
  StoreVideoPort(*video, static_cast<int32_t>(rtsp_cgi::NumberAfter(ports.reply, "Port.rtspPort=").value_or(554)));
  const std::string_view group = StreamGroup(video->codec);
  // Without a stream group the Port page is requested again, so the status check still applies.
  const std::string request = group.empty() ? std::string("GET /ips/param.cgi?action=list&group=Port HTTP/1.1")
                                            : "GET /ips/param.cgi?action=list&group=" + std::string(group) +
                                                  " HTTP/1.1";
  const rtsp_cgi::CgiAnswer stream = AdvRequest(request, kParamBytes, kParamWaitMs);
  if (!usable(stream)) return refused;
  // The defaults go in first, because SizeOfGroup leaves width and height alone when it knows no
  // size word. The codec is a local copy, and the group was chosen before the record's codec is
  // cleared below.
  CODEC_TYPE codec = video->codec;
  int width = 0, height = 0;
  GetDefaultVideoProps(&codec, &width, &height);
  StoreVideoCodec(*video, static_cast<CODEC_TYPE>(0));  // Connect puts the host's codec in
  SizeOfGroup(stream.reply, group, &width, &height);
  StoreVideoSize(*video, width, height);
  // A rate of 0 keeps the interval there is.
  if (const int fps = RateOfGroup(stream.reply, group); fps > 0) StoreVideoFrameInterval(*video, 10000000 / fps);
  if (audio) {
    // The block size follows from the rates: 1152 samples at 32000 Hz last 36 ms, which at 4000
    // bytes a second is 144 bytes.
    const WAVEFORMATEX w{.wFormatTag = 0x50, .nChannels = 1, .nSamplesPerSec = 32000, .nAvgBytesPerSec = 4000,
                         .nBlockAlign = 144, .wBitsPerSample = 1, .cbSize = 22};
    netdev::SetAudioFormat(audio, static_cast<CODEC_TYPE>(0x1100), w);
    netdev::SetMpeg1WaveExtension(audio, {});
  }
  return false;
}

}  // namespace yoko
