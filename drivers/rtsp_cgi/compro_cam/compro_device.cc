/*
 * Drives a COMPRO camera through short CGI requests and leaves the media stream to the RTSP client
 * of the base class. While connecting, GetStreamProps fills the video record from the camera's
 * video list and start page, and BuildStreamUrl takes the RTSP port from that record, so the
 * settings have to be read before the URL is built. The replies are parsed by the readers of
 * compro_params. Image values and I/O states are cached for two seconds, and the I/O counts,
 * states and reading time are shared under m_ioLock.
 */
#include "compro_device.h"

#include <cstdio>
#include <cstring>

#include "common/audio_format.h"
#include "common/driver_module.h"
#include "common/ptz_record.h"
#include "platform/text.h"
#include "rtsp_skeleton/camctrl_image.h"

namespace compro {
namespace {

// The speeds a move starts with are the host's last ones.
constexpr netdev::PtzRecord kPtz{
    .caps = netdev::PtzCapsFirst(10), .pan = {.min = 1, .max = 100}, .tilt = {.min = 1, .max = 100}, .presets = 30};

constexpr int kWaitMs = 3000;
constexpr auto kReadingAge = std::chrono::seconds(2);
constexpr char kStartPage[] = "GET /cgi-bin/view/index.cgi HTTP/1.1";

// Format tag 7 is mu-law; the byte rate is 8000 samples of 2 bytes, 16000 a second.
constexpr WAVEFORMATEX kG711{.wFormatTag = 7, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 16000,
                             .nBlockAlign = 2, .wBitsPerSample = 16, .cbSize = 18};

}  // namespace

// The temporary login lives until the delegated constructor returns, so the c_str() pointers
// handed to the base stay valid throughout its construction.
CComproDevice::CComproDevice() : CComproDevice(netdev::LoadDefaultLogin()) {}

CComproDevice::CComproDevice(const netdev::DefaultLogin& login)
    : rtsp_cgi::CRtspDevice<IRTSPClient>("COMPRO", login.user.c_str(), login.password.c_str(), kConfig, 0) {}

HRESULT CComproDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  return netdev::WriteSupportedCaps(caps, 1, 1, 0);
}

rtsp_cgi::CgiAnswer CComproDevice::Get(const std::string& request, size_t replySize) {
  return rtsp_cgi::CgiGet(CameraTarget(), request, replySize, kWaitMs, ExchangeSockets());
}

// ---- identification ----

HRESULT CComproDevice::CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) {
  if (!ipAddress) return E_FAIL;
  // Uses the address and login passed in, not those of this object, so it also works before any
  // Connect. A null user or password becomes an empty text.
  const rtsp_cgi::CgiAnswer a =
      rtsp_cgi::CgiGet({ipAddress, port, user ? user : "", password ? password : ""}, kStartPage, 51200, kWaitMs,
                       ExchangeSockets());
  if (a.status != 200) return E_FAIL;
  const std::optional<std::string> name = ModelOfStartPage(a.reply);
  if (!name) return E_FAIL;
  // The caller's buffer must have room for 64 characters; it is written only after a successful
  // identification.
  if (model) platform::CopyText(model, 64, *name);
  return S_OK;
}

// ---- stream ----

int CComproDevice::ReadRtspPort() { return RtspPortOfStartPage(Get(kStartPage, 10240).reply); }

// A failed settings request is no error here: the record keeps its rate, codec and size, and the
// port and audio format are still filled in.
HRESULT CComproDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video) return E_POINTER;
  const rtsp_cgi::CgiAnswer a =
      Get("GET /cgi-bin/view/list_param.cgi?Action=List&Group=Video&Stream=S" + std::to_string(m_nStreamNo) +
              " HTTP/1.1",
          256);
  if (a.sent) {
    // The interval is in units of 100 ns, so 15 frames a second give 10000000 / 15 = 666666.
    const VideoList v = ReadVideoList(a.reply);
    // A rate of 0 or none keeps the record's frame interval.
    if (v.fps) StoreVideoFrameInterval(*video, 10000000 / *v.fps);
    StoreVideoCodec(*video, v.codec);
    if (v.size) {
      StoreVideoSize(*video, v.size->first, v.size->second);
    }
  }
  // This costs a second request, for the start page, because the video list does not name the
  // port.
  StoreVideoPort(*video, static_cast<int32_t>(ReadRtspPort()));
  if (audio) netdev::SetAudioFormat(audio, static_cast<CODEC_TYPE>(0x700), kG711);
  return S_OK;
}

HRESULT CComproDevice::AfterConnect() {
  if (!m_rtsp.HasClient()) return E_FAIL;
  m_dwStreamThreadType = 0;
  // The result of Open is not the Connect's: the client reports a failed stream to the host.
  CRtspDevice::AfterConnect();
  return S_OK;
}

void CComproDevice::BuildStreamUrl(char* url, size_t size) {
  std::snprintf(url, size, "rtsp://%s:%d/medias%d", m_szIPAddr, GetVideoParams()->port, m_nStreamNo);
}

void CComproDevice::OnRtspData(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height,
                               char* data) {
  // Kind 3 and the frames of other codecs keep the client's kind; any other H.264 kind is replaced
  // by what the slices show.
  if (codec == CODEC_H264 && kind != 3) kind = H264FrameKind(data, length);
  CRtspDevice::OnRtspData(codec, kind, length, fps, width, height, data);
}

// ---- image values ----

HRESULT CComproDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  return rtsp_cgi::CamctrlImageRange(property, min, max, step, def);
}

HRESULT CComproDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!value) return E_POINTER;
  // Properties outside 0 to 3 answer 0 with success and cost no request; the check also keeps the
  // index given to CachedImageValue within the four values.
  if (property < 0 || property > 3) {
    *value = 0;
    return S_OK;
  }
  // A key the reply lacks keeps its cached value.
  return CachedImageValue(static_cast<int>(property), value, 2, [this]() -> std::optional<std::string> {
    const rtsp_cgi::CgiAnswer a = Get(rtsp_cgi::kCamctrlImageRequest, 256);
    // Without a reading CachedImageValue has nothing to renew an aged value with, and the call
    // fails.
    if (a.status != 200) return std::nullopt;
    return a.reply;
  }, rtsp_cgi::kCamctrlImageKeys, false);
}

// ---- PTZ ----

HRESULT CComproDevice::InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                                   _tagPTZINFO* info) {
  // A streaming object keeps its stream: it is identified with the login given, not connected again.
  SetUpPtzControl(cameraId, address, port, user, password, PtzIdentify::kAsGiven);
  netdev::WritePtzInfo(kPtz.WithInitial(m_nPanSpeed, m_nTiltSpeed), m_szPtzText, info);
  return S_OK;
}

void CComproDevice::Move(bool start, const char* move) {
  // The camera moves one step a request: a release has nothing to stop.
  if (start) Get(std::string("GET /cgi-bin/view/cammove.cgi?move=") + move + " HTTP/1.1", 256);
}

void CComproDevice::SetPreset(int preset) {
  char request[160];
  // The host counts presets from 0 and the camera from 1: preset 0 is stored as point 1 under the
  // name rqpreset01. GotoPreset adds the same 1, and the two must stay in step.
  std::snprintf(request, sizeof request,
                "GET /cgi-bin/view/cammove.cgi?setPresetPoint=%d&setPresetPointName=rqpreset%02d HTTP/1.1",
                preset + 1, preset + 1);
  Get(request, 256);
}

void CComproDevice::GotoPreset(int preset) {
  Get("GET /cgi-bin/view/cammove.cgi?gotoPresetPoint=" + std::to_string(preset + 1) + " HTTP/1.1", 256);
}

// Pan and tilt speed both end here, as the request carries a single rSpeed value; the last one set
// applies.
void CComproDevice::SetSpeed(int speed) {
  Get("GET /cgi-bin/view/cammove.cgi?rSpeed=" + std::to_string(speed) + " HTTP/1.1", 256);
}

// ---- digital I/O ----

HRESULT CComproDevice::InitDioCtrl(char* address, int port, char* user, char* password, char* model) {
  if (!address) return E_FAIL;
  // The outcome of either call is not passed on. The counts depend on the model text alone, so
  // S_OK does not mean that the camera answered.
  if (m_bConnected)
    CheckIPCamModel(address, port, user, password, nullptr);
  else
    Connect(this, address, 0, port, user, password, 1, static_cast<CODEC_TYPE>(1), nullptr);
  const auto [inputs, outputs] = DioCountsOfModel(model ? model : "");
  // Taken only after the network calls above, so readers of the counts do not wait for a
  // connection being made.
  std::lock_guard<std::mutex> g(m_ioLock);
  m_nInputCount = inputs;
  m_nOutputCount = outputs;
  return S_OK;
}

HRESULT CComproDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  if (!inputs || !outputs) return E_POINTER;
  std::lock_guard<std::mutex> g(m_ioLock);
  *inputs = m_nInputCount;
  *outputs = m_nOutputCount;
  return S_OK;
}

HRESULT CComproDevice::PollIoStates() {
  const auto now = std::chrono::steady_clock::now();
  // An empty m_tIoQuery means that nothing has been read yet and forces a request.
  if (m_tIoQuery && now - *m_tIoQuery < kReadingAge) return S_OK;
  const rtsp_cgi::CgiAnswer a = Get("GET /cgi-bin/admin/param2.cgi?Action=List&Group=IO HTTP/1.1", 256);
  if (a.status != 200) return E_FAIL;
  // Set only after a good reply, so a failed reading is tried again at the next call. The clock is
  // read anew because the request itself may have taken seconds.
  m_tIoQuery = std::chrono::steady_clock::now();
  ReadIoStates(a.reply, m_nInputCount, m_nOutputCount, m_InputStatus, m_OutputStatus);
  return S_OK;
}

HRESULT CComproDevice::ReadState(bool input, int port, int* state) {
  if (!state) return E_POINTER;
  if (port < 0 || port >= kMaxDioPorts) return E_INVALIDARG;
  // Held across the request too, so callers arriving together share one reading instead of each
  // sending their own.
  std::lock_guard<std::mutex> g(m_ioLock);
  // The state is written even when the reading fails: the caller then gets the last held value
  // along with E_FAIL.
  const HRESULT hr = PollIoStates();
  *state = input ? m_InputStatus[port] : m_OutputStatus[port];
  return hr;
}

// The port goes out as given, counted from 0, unlike the preset numbers.
HRESULT CComproDevice::SetDoStatus(int port, int state) {
  const rtsp_cgi::CgiAnswer a = Get(std::string("GET /cgi-bin/admin/param2.cgi?Action=Update&Group=IO&Trigger=") +
                                        (state ? "Enable" : "Disable") + "&OutPort=" + std::to_string(port) +
                                        " HTTP/1.1",
                                    256);
  return a.status == 200 ? S_OK : E_FAIL;
}

}  // namespace compro
