#include "lilin_device.h"

#include <cstdio>
#include <cstring>

#include "common/audio_format.h"
#include "common/ptz_record.h"
#include "platform/text.h"
#include "rtsp_skeleton/camctrl_image.h"
#include "stream_readers/multipart_stream.h"

namespace lilin_cam {
namespace {

// The speeds a move starts with are the host's last ones.
constexpr netdev::PtzRecord kPtz{
    .caps = netdev::PtzCapsFirst(10), .pan = {.min = 1, .max = 7}, .tilt = {.min = 1, .max = 7}, .presets = 128};

constexpr int kWaitMs = 3000;
constexpr size_t kReplySize = 256;
constexpr size_t kPageSize = 102400;
constexpr int kReadingAgeS = 1;

}  // namespace

CLilinDevice::CLilinDevice() : CLilinDevice(netdev::LoadDefaultLogin()) {}

CLilinDevice::CLilinDevice(const netdev::DefaultLogin& login)
    : CRtspDevice("LILIN", login.user.c_str(), login.password.c_str(), kConfig, 0) {
  // Without a client object the base's threads would stream (none run with stream-thread type 0).
  m_bStreamByThreads = 1;
  // No picture of the push stream for as long as one read of a silent camera waits: it is lost.
  SetPictureSilenceLimit(stream_readers::kLilinMultipart.readWaitMs);
}

rtsp_cgi::CgiAnswer CLilinDevice::Get(const std::string& request, size_t replySize) {
  return rtsp_cgi::CgiGet(CameraTarget(), request, replySize, kWaitMs, ExchangeSockets());
}

std::string CLilinDevice::RequestText() {
  std::lock_guard<std::mutex> g(m_requestLock);
  return m_request;
}

// ---- identification ----

HRESULT CLilinDevice::CheckIPCamModel(char* address, int port, char* user, char* password, char* model) {
  if (!address) return E_FAIL;
  const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet({address, port, user ? user : "", password ? password : ""},
                                                 "GET /server HTTP/1.1", kReplySize, kWaitMs, ExchangeSockets());
  if (a.status != 200) return E_FAIL;
  const Identity id = IdentifyServerReply(a.reply);
  if (id.refused) return 1;
  if (!id.model) return E_FAIL;
  if (model) platform::CopyText(model, 64, *id.model);
  return S_OK;
}

// ---- connection and stream settings ----

HRESULT CLilinDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                              int streamNumber, CODEC_TYPE codec, char* model) {
  if (model) {
    m_ntsc = std::strstr(model, "N(") != nullptr;
    m_h264Model = std::strstr(model, "H.264") != nullptr;
  }
  return CRtspDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
}

HRESULT CLilinDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video) return E_POINTER;
  const rtsp_cgi::CgiAnswer streaming = Get("GET /getstreaming HTTP/1.1", kReplySize);
  if (streaming.status != 200) return S_OK;
  const StreamSettings s = ReadStreamSettings(streaming.reply);
  // A rate of 0 (or below) would divide by nothing: the 30 frames per second stay.
  const int fps = s.fps && *s.fps > 0 ? *s.fps : 30;
  if (s.videoStd) m_ntsc = *s.videoStd == 0;
  const rtsp_cgi::CgiAnswer page = Get("GET /http.asp HTTP/1.1", kPageSize);
  if (page.status != 200) return S_OK;
  if (const auto port = SpookPort(page.reply)) m_nRtspPort = *port;

  const Picture picture = ChoosePicture(m_h264Model, s.inputResolution, m_ntsc);
  StoreVideoPort(*video, 80);
  StoreVideoCodec(*video, picture.codec);
  StoreVideoSize(*video, picture.width, picture.height);
  netdev_detail::StoreRelaxed(video->vih.AvgTimePerFrame, REFERENCE_TIME{10000000 / fps});

  const rtsp_cgi::CgiAnswer audioPage = Get("GET /getaudio HTTP/1.1", kReplySize);
  if (audioPage.status != 200 || !audio) return S_OK;
  const AudioSettings a = ReadAudioSettings(audioPage.reply);
  const int rate = SampleRate(a.rateCode);
  const WAVEFORMATEX wave{.wFormatTag = static_cast<WORD>(a.codingType ? 7 : 6),
                          .nChannels = 1,
                          .nSamplesPerSec = static_cast<DWORD>(rate),
                          .nAvgBytesPerSec = static_cast<DWORD>(rate),
                          .nBlockAlign = 1,
                          .wBitsPerSample = 8,
                          .cbSize = 18};
  netdev::SetAudioFormat(audio, static_cast<CODEC_TYPE>(a.codingType ? 0x700 : 0x600), wave);
  return S_OK;
}

void CLilinDevice::BuildStreamUrl(char* url, size_t size) {
  std::snprintf(url, size, "rtsp://%s:%d/%s", m_szIPAddr, m_nRtspPort, m_h264Model ? "rtsph264" : "rtspjpeg");
}

HRESULT CLilinDevice::AfterConnect() {
  if (!m_rtsp.HasClient()) return E_FAIL;
  m_dwStreamThreadType = 0;
  m_bStreamByThreads = 0;
  char url[256] = "";
  BuildStreamUrl(url, sizeof url);
  {
    std::lock_guard<std::mutex> g(m_requestLock);
    m_request = url;
  }
  // The result of Open is not the Connect's: the client reports a failed stream to the host.
  OpenClient(url, m_config.openTransport);
  return S_OK;
}

// ---- the push stream of the base's threads ----

int CLilinDevice::BeforeVideoStreaming(SOCKET&) {
  // The request text holds the RTSP URL (or nothing): written onto the HTTP socket it would be no
  // request at all, so no stream is asked for.
  return NETDEV_STATUS_CONNECT_FAILED;
}

int CLilinDevice::StreamingVideoData(SOCKET& video) {
  // No lock of this object around the reader: the base's video thread holds its main lock, and a
  // host acting inside the data callback must not meet a held lock.
  if (m_bTerminate) return NETDEV_STATUS_OK;
  // Each call reads one connection; the part reader keeps what followed the last boundary.
  stream_readers::CStreamInput input(video);
  return stream_readers::DeliverMultipartParts(*this, m_reader, stream_readers::StreamInputSource(input),
                                               m_bTerminate);
}

// ---- image values ----

HRESULT CLilinDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  return rtsp_cgi::CamctrlImageRange(property, min, max, step, def);
}

HRESULT CLilinDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!value) return E_POINTER;
  // The cache holds the four values the camera reports; another property has none.
  if (property < 0 || property > 3) {
    *value = 0;
    return S_OK;
  }
  // A key the reply lacks keeps its cached value.
  return CachedImageValue(static_cast<int>(property), value, kReadingAgeS, [this]() -> std::optional<std::string> {
    const rtsp_cgi::CgiAnswer a = Get(rtsp_cgi::kCamctrlImageRequest, kReplySize);
    if (a.status != 200) return std::nullopt;
    return a.reply;
  }, rtsp_cgi::kCamctrlImageKeys, false);
}

// ---- PTZ ----

HRESULT CLilinDevice::InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                                  _tagPTZINFO* info) {
  // A streaming object keeps its stream: it is identified with the login given, not connected again.
  SetUpPtzControl(cameraId, address, port, user, password, PtzIdentify::kAsGiven);
  netdev::WritePtzInfo(kPtz.WithInitial(m_panSpeed, m_tiltSpeed), m_szPtzText, info);
  return S_OK;
}

void CLilinDevice::Step(bool start, PtzCommand command) {
  // Every call is one step of the camera: a release has nothing to stop.
  if (start) SendLilinCommand(command, 0);
}

void CLilinDevice::SendLilinCommand(PtzCommand command, int preset) {
  const rtsp_cgi::CgiAnswer a = Get(PtzRequest(command, m_panSpeed, m_tiltSpeed, preset), kReplySize);
  if (a.status == 200 && PtzNeedsStop(command)) Get(kPtzStopRequest, kReplySize);
}

// ---- digital I/O ----

HRESULT CLilinDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  if (!inputs || !outputs) return E_POINTER;
  std::lock_guard<std::mutex> g(m_ioLock);
  m_inputCount = kInputs;
  m_outputCount = 1;
  *inputs = m_inputCount;
  *outputs = m_outputCount;
  return S_OK;
}

HRESULT CLilinDevice::GetDiStatus(int port, int* state) {
  if (!state) return E_POINTER;
  if (port < 0 || port >= kInputs) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(m_ioLock);
  const auto now = std::chrono::steady_clock::now();
  if (!m_tInputQuery || now - *m_tInputQuery > std::chrono::seconds(kReadingAgeS)) {
    const rtsp_cgi::CgiAnswer a =
        rtsp_cgi::CgiGet(DioTarget(), "GET /io?input=check HTTP/1.1", kReplySize, kWaitMs, ExchangeSockets());
    if (a.status != 200) return E_FAIL;
    m_tInputQuery = std::chrono::steady_clock::now();
    ReadInputStates(a.reply, std::span<int>(m_inputs.data(), static_cast<size_t>(m_inputCount)));
  }
  *state = m_inputs[static_cast<size_t>(port)];
  return S_OK;
}

HRESULT CLilinDevice::SetDoStatus(int, int state) {
  const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(DioTarget(), "GET /setio?relay1=" + std::to_string(state) + " HTTP/1.1",
                                                 kReplySize, kWaitMs, ExchangeSockets());
  return a.status == 200 ? S_OK : E_FAIL;
}

}  // namespace lilin_cam
