/*
 * Drives A-MTK cameras by turning the model text into a codec and a picture size, and these into
 * the RTSP URL that the client opens. Connect makes that choice before the base class runs,
 * ReadStreamSettings stores the port and image size that the camera reports, and AfterConnect
 * builds the URL from whatever is stored by then. Video comes through the RTSP client, while audio
 * is read by the base's audio thread from a separate HTTP reply. m_httpLock covers the settings
 * and image requests; PTZ commands use their own target under m_ptzLock.
 */
#include "amtk_device.h"

#include <cstdio>
#include <cstring>

#include "common/audio_format.h"
#include "common/driver_module.h"
#include "common/ptz_record.h"
#include "common/sock_helper.h"
#include "platform/text.h"

namespace amtk {
namespace {

// The first ten capabilities and reset; the speeds a move starts with are the host's last ones.
constexpr netdev::PtzRecord kPtz{.caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, PTZ_CAP_RESET}),
                                 .pan = {.min = 1, .max = 100},
                                 .tilt = {.min = 1, .max = 100},
                                 .presets = 30};

constexpr int kIdentifyWaitMs = 3000;
constexpr int kHttpWaitMs = 7000;
constexpr int kAudioWaitMs = 5000;
constexpr CODEC_TYPE kG726 = static_cast<CODEC_TYPE>(0xD00);

// The last number is the slot in the image cache. It equals the property number that
// GetVideoProcAmpImpl passes on, so the two must stay in step.
constexpr rtsp_cgi::ImageKey kImageKeys[] = {
    {"ImageSource.I0.Sensor.Brightness=", "", 1},
    {"ImageSource.I0.Sensor.Contrast=", "", 0},
};

// The audio request as the cameras' own viewer sends it (they are known to refuse others).
constexpr const char* kAudioRequest =
    "GET /audio/receive.cgi?httptype=singlepart HTTP/1.1\r\n"
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/x-silverlight, application/x-ms-application, application/x-ms-xbap, "
    "application/vnd.ms-xpsdocument, application/xaml+xml, application/vnd.ms-excel, "
    "application/vnd.ms-powerpoint, application/msword, */*\r\n"
    "User-Agent: KorvelVision (http://www.korvelvision.example/)\r\n";

}  // namespace

// A text with "QVGA MPEG4" gives code 5 and CODEC_MPEG4. Without a size word the code stays empty,
// which Connect takes as "keep the present one".
ModelChoice ReadModelChoice(std::string_view model) {
  const std::string lower = platform::AsciiLower(std::string(model.substr(0, 63)));
  auto has = [&](const char* word) { return lower.find(word) != std::string::npos; };
  ModelChoice c;
  // The order matters: "qvga" is inside "qqvga", "vga" inside both, "cif" inside "4cif" and "qcif".
  static constexpr struct {
    const char* word;
    int code;
  } kSizes[] = {{"sxga", 0}, {"qqvga", 7}, {"qvga", 5}, {"vga", 3}, {"4cif", 2}, {"qcif", 6}, {"cif", 4}};
  for (const auto& s : kSizes)
    if (has(s.word)) {
      c.resolutionCode = s.code;
      break;
    }
  // MPEG-4 is chosen only when "mpeg4" appears and no JPEG word does; a text without any codec
  // word ends up as MJPEG. The H.264 test needs the dot, so "h264" does not select it.
  if (has("h.264"))
    c.codec = CODEC_H264;
  else if (has("jpeg") || has("mjpeg") || has("mjpg") || !has("mpeg4"))
    c.codec = CODEC_MJPEG;
  else
    c.codec = CODEC_MPEG4;
  return c;
}

std::string StreamUrl(std::string_view address, int port, std::string_view modelName, CODEC_TYPE codec, int width,
                      int height) {
  const std::string base = "rtsp://" + std::string(address) + ":" + std::to_string(port);
  std::string url;
  // The search is case-sensitive and comes before the codec, so a region model gets its roi path
  // whatever the codec is. "ROI2" with a size of 640x480 ends in /roi2?resolution=640x480, and
  // "ROI" without a number in /roi0.
  if (const size_t at = modelName.find("ROI"); at != std::string_view::npos) {
    url = base + "/roi" + std::to_string(rtsp_cgi::NumberAfter(modelName.substr(at), "ROI").value_or(0));
  } else if (codec == CODEC_MPEG4) {
    url = base + "/mpeg4/media.amp";
  } else if (codec == CODEC_H264) {
    url = base + "/h264/media.amp";
  } else if (codec == CODEC_MJPEG) {
    // The AM3210 path already has a query, so with a size of 320x240 the URL ends in
    // ?resolution=cif&resolution=320x240.
    url = base + (modelName.find("AM3210") != std::string_view::npos ? "/mjpg/video.mjpg?resolution=cif"
                                                                       : "/mjpg/1/video.mjpg");
  }
  if (width > 0) {
    // A second "?" would make the size part of the first parameter's value.
    url += url.find('?') == std::string::npos ? "?" : "&";
    url += "resolution=" + std::to_string(width) + "x" + std::to_string(height);
  }
  return url;
}

std::optional<std::string> FriendlyModel(std::string_view reply) {
  return rtsp_cgi::WordAfter(reply, "Network.UPnP.FriendlyName=", 63);
}

ImageSize ReadImageSize(std::string_view reply) {
  return {rtsp_cgi::NumberAfter(reply, "image width ="), rtsp_cgi::NumberAfter(reply, "image height =")};
}

std::optional<int> RtspPortOf(std::string_view reply) { return rtsp_cgi::NumberAfter(reply, "Network.RTSP.Port="); }

std::span<const rtsp_cgi::ImageKey> ImageKeys() { return kImageKeys; }

bool AudioHeadAccepted(std::string_view head) { return head.find("200") != std::string_view::npos; }

CAmtkDevice::CAmtkDevice() : CAmtkDevice(netdev::LoadDefaultLogin()) {}

CAmtkDevice::CAmtkDevice(const netdev::DefaultLogin& login)
    : rtsp_cgi::CRtspDevice<IRTSPClient>("A-MTK", login.user.c_str(), login.password.c_str(), kConfig) {}

HRESULT CAmtkDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) { return netdev::WriteSupportedCaps(caps, 1, 1, 0); }

HRESULT CAmtkDevice::CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) {
  if (!ipAddress) return E_FAIL;
  // Uses a request of its own with the caller's address and login, not the device's stored ones,
  // so it also works on an object that was never connected.
  const rtsp_cgi::CgiAnswer a =
      rtsp_cgi::CgiGet({ipAddress, port, user ? user : "", password ? password : ""},
                       "GET /param.cgi?action=list HTTP/1.1", 40960, kIdentifyWaitMs, ExchangeSockets());
  if (a.status != 200) return E_FAIL;
  // The same firmware answers for another maker's cameras, which have a driver of their own.
  if (a.reply.find("Xvision") != std::string::npos) return E_FAIL;
  const auto name = FriendlyModel(a.reply);
  if (!name) return E_FAIL;
  // A null model makes the call a plain check; otherwise the caller's buffer must hold 64 bytes.
  if (model) platform::CopyText(model, 64, rtsp_cgi::ModelText("A-MTK", *name));
  return S_OK;
}

// The codec argument is ignored. The model text decides, and with a null model the codec and
// resolution code of an earlier call, or the initial MJPEG and -1, stay in force.
HRESULT CAmtkDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                             int streamNumber, CODEC_TYPE codec, char* model) {
  if (model) {
    const ModelChoice c = ReadModelChoice(model);
    // Tests whether a code is present, not whether it is nonzero: "sxga" has code 0 and must be
    // taken.
    if (c.resolutionCode) m_nResolutionCode = *c.resolutionCode;
    m_nCodec = c.codec;
  }
  (void)codec;
  return CRtspDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, m_nCodec, model);
}

HRESULT CAmtkDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  const HRESULT hr = CRtspDevice::StartRecieve(data, status);
  if (hr != S_OK || m_bStreamByThreads || !m_bUseAudio) return hr;
  // The client brings the video; the base's audio thread alone reads the camera's audio page.
  SetStreamThreadType(2);
  // Names CNetDevice to step past CRtspDevice, whose StartRecieve has already run above; calling
  // that one again would start the client twice.
  return CNetDevice::StartRecieve(data, status);
}

void CAmtkDevice::ChosenSize(int* width, int* height) const {
  *width = m_nImageWidth;
  *height = m_nImageHeight;
  // The image size is written first as the fallback, and a resolution code that stands for a size
  // replaces it. Before imagesize.cgi has answered, the fallback is 320x240.
  com_ptz::ResolutionCodeToSize(m_nResolutionCode, width, height);
}

void CAmtkDevice::BuildStreamUrl(char* url, size_t size) {
  int width = 0, height = 0;
  ChosenSize(&width, &height);
  // The URL passes through "%s" so that a percent sign in it is not taken as a format. A URL
  // longer than the buffer is cut off, still terminated.
  std::snprintf(url, size, "%s", StreamUrl(m_szIPAddr, m_nRtspPort, HostModelText(), m_nCodec, width, height).c_str());
}

HRESULT CAmtkDevice::AfterConnect() {
  if (!m_rtsp.HasClient()) return E_FAIL;
  int width = 0, height = 0;
  ChosenSize(&width, &height);
  // The cameras stream the largest size as MJPEG only.
  if (m_nCodec == CODEC_MPEG4 && width == 1280 && height == 1024) {
    // The member and the video record change together, and before BuildStreamUrl reads m_nCodec;
    // otherwise the host would be told one codec while the URL asks for another.
    m_nCodec = CODEC_MJPEG;
    StoreVideoCodec(*GetVideoParams(), CODEC_MJPEG);
  }
  // StartRecieve returns early while this flag is set and would then never start the audio thread.
  m_bStreamByThreads = 0;
  char url[256] = "";
  BuildStreamUrl(url, sizeof url);
  OpenClient(url, m_config.openTransport);
  return S_OK;
}

HRESULT CAmtkDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video) return E_POINTER;
  // The number of refused pages goes back to the base's helper. The lock is taken inside the
  // callback, so it is held just while the two pages are read.
  return ReadStreamPropsReporting91([&] {
    std::lock_guard<std::mutex> g(m_httpLock);
    return ReadStreamSettings(video, audio);
  });
}

int CAmtkDevice::ReadStreamSettings(_tagVideoParams* video, _tagAudioParams* audio) {
  int refused = 0;
  const rtsp_cgi::CgiAnswer list = AdvRequest("GET /param.cgi?action=list HTTP/1.1", 32768, kHttpWaitMs);
  if (list.status == 401) ++refused;
  // A 401 is counted as refused, yet its body is still searched; a port is stored only if the
  // reply really names one.
  if (list.status == 200 || list.status == 401) {
    if (auto port = RtspPortOf(list.reply)) m_nRtspPort = *port;
  }
  if (audio) {
    // G.726 whatever the camera's AudioSource.A0.AudioEncoding says: the page sends nothing else.
    const WAVEFORMATEX w{.wFormatTag = 69, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 4000,
                         .nBlockAlign = 1, .wBitsPerSample = 2, .cbSize = 0};
    netdev::SetAudioFormat(audio, kG726, w);
  }
  const rtsp_cgi::CgiAnswer size = AdvRequest("GET /imagesize.cgi?camera=1 HTTP/1.1", 512, kHttpWaitMs);
  if (size.status == 401) ++refused;
  // With any other status the video record keeps what it held, although the port and the audio
  // format above are already stored.
  if (size.status != 200 && size.status != 401) return refused;
  const ImageSize s = ReadImageSize(size.reply);
  if (s.width) m_nImageWidth = *s.width;
  if (s.height) m_nImageHeight = *s.height;
  // Takes whatever codec GetDefaultVideoProps writes and is then dropped; the record gets
  // m_nCodec, the one the URL is built with.
  CODEC_TYPE codec = m_nCodec;
  int width = 0, height = 0;
  if (m_nResolutionCode == -1)
    GetDefaultVideoProps(&codec, &width, &height);
  else
    ChosenSize(&width, &height);
  StoreVideoCodec(*video, m_nCodec);
  StoreVideoSize(*video, width, height);
  return refused;
}

HRESULT CAmtkDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  *step = 1;
  // Contrast (0) and brightness (1) are the properties with a range. For others the result is
  // ERROR_NOT_FOUND as an HRESULT, with the step already set to 1 and the other three outputs
  // untouched.
  if (property != 0 && property != 1) return static_cast<HRESULT>(0x80070490);
  *min = 0;
  *max = 100;
  *def = 50;
  return S_OK;
}

HRESULT CAmtkDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!value) return E_POINTER;
  // Numbers outside 0 to 3 are answered with 0 and S_OK and never reach the cache. 2 and 3 do
  // pass, although kImageKeys has no key that would refresh them.
  if (property < 0 || property > 3) {
    *value = 0;
    return S_OK;
  }
  // Within two seconds of the last query the cached values answer.
  return CachedImageValue(static_cast<int>(property), value, 2, [this]() -> std::optional<std::string> {
    // Locked inside the callback, so a value answered from the cache does not wait for a settings
    // request in progress.
    std::lock_guard<std::mutex> g(m_httpLock);
    const rtsp_cgi::CgiAnswer a =
        AdvRequest("GET /param.cgi?action=list&group=ImageSource.I0.Sensor HTTP/1.1", 1024, kHttpWaitMs);
    if (a.status != 200) return std::nullopt;
    return a.reply;
  }, kImageKeys, false);
}

HRESULT CAmtkDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  const char* key = property == 1 ? "Brightness" : property == 0 ? "Contrast" : nullptr;
  if (!key) return static_cast<HRESULT>(0x80070490);
  // Property 1 with value 60 asks for ImageSource.I0.Sensor.Brightness=60. The value is sent as
  // given, without a check against the 0 to 100 of the range call.
  const std::string request = std::string("GET /param.cgi?action=update&ImageSource.I0.Sensor.") + key + "=" +
                              std::to_string(value) + " HTTP/1.1";
  std::lock_guard<std::mutex> g(m_httpLock);
  return rtsp_cgi::ChangeResult(AdvRequest(request, 1024, kHttpWaitMs));
}

int CAmtkDevice::BeforeAudioStreaming(SOCKET& audio) {
  std::string request = kAudioRequest;
  request += std::string("Host: ") + m_szIPAddr + "\r\n";
  request += "Connection: Keep-Alive\r\n";
  request += "Cookie: hfwj_akqht=-6; wgeqq_dydypom=1; zilqw_dagamrojt=2\r\n";
  // kAudioRequest ends after a complete header line, which is why headers can be appended here;
  // the empty line added last ends the request.
  request += std::string("Authorization: Basic ") + m_szBase64Auth + "\r\n\r\n";
  if (SockSend(audio, request.data(), static_cast<unsigned>(request.size())) < 0) return 82;
  if (!m_pAudioBlock) m_pAudioBlock = std::make_unique<char[]>(kAudioBlockBytes);
  char* block = m_pAudioBlock.get();
  // Asks for the head alone, so the audio bytes behind it stay on the socket for
  // StreamingAudioData.
  const int got = SockRecv(audio, &block, kAudioHeadBytes, kAudioWaitMs);
  if (got <= 0) return 85;
  return AudioHeadAccepted(std::string_view(block, static_cast<size_t>(got))) ? 0 : 85;
}

int CAmtkDevice::StreamingAudioData(SOCKET& audio) {
  if (!m_pAudioBlock) m_pAudioBlock = std::make_unique<char[]>(kAudioBlockBytes);
  // The body continues on the same connection; a new request per block would lose audio between them.
  while (!m_bTerminate) {
    // SockRecv takes the address of the pointer, so each round hands it a fresh copy and
    // m_pAudioBlock keeps ownership.
    char* block = m_pAudioBlock.get();
    if (SockRecv(audio, &block, kAudioBlockBytes, kAudioWaitMs) < kAudioBlockBytes) return 85;
    // The receive can wait up to five seconds; a stop requested meanwhile must not lead to one
    // more delivery.
    if (m_bTerminate) break;
    DeliverData(kG726, FRAME_AUDIO, kAudioBlockBytes, 30, 320, 240, m_pAudioBlock.get());
  }
  return 0;
}

HRESULT CAmtkDevice::InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                                 _tagPTZINFO* info) {
  if (m_bConnected) {
    // Streaming already: a Connect would replace the stream's host context and wait on its lock.
    char ip[64] = "";
    SockResolveHost(address ? address : m_szIPAddr, ip);
    char model[64] = "";
    CheckIPCamModel(ip, port, user, password, model);
    // Taken after the name lookup and the model query, so PTZ commands from other threads do not
    // wait for the network.
    std::lock_guard<std::mutex> g(m_ptzLock);
    m_ptzTarget = rtsp_cgi::CgiTarget{ip, port, user ? user : "", password ? password : ""};
  } else {
    {
      std::lock_guard<std::mutex> g(m_ptzLock);
      // An empty target makes Send use CameraTarget(), so the address of an earlier call cannot
      // linger after the Connect below.
      m_ptzTarget.reset();
    }
    // The null model keeps the codec and resolution code as they are, and Connect does not use the
    // CODEC_MPEG4 given here.
    Connect(this, address, cameraId, port, user, password, 1, CODEC_MPEG4, nullptr);
  }
  if (info) {
    netdev::WritePtzInfo(kPtz.WithInitial(m_nPanSpeed, m_nTiltSpeed), m_szPtzText, info);
  }
  return S_OK;
}

void CAmtkDevice::Send(int action, int value) {
  rtsp_cgi::CgiTarget target;
  {
    std::lock_guard<std::mutex> g(m_ptzLock);
    // Copies the target under the lock and sends after releasing it, so a slow camera does not
    // block InitPTZCtrl.
    target = m_ptzTarget ? *m_ptzTarget : CameraTarget();
  }
  com_ptz::SendComPtzCommand(target, action, value, ExchangeSockets());
}

}  // namespace amtk
