/*
 * Drives a network camera through its parameter CGI and takes its video by one of two routes.
 * GetStreamProps reads the ports, picture size, audio codec and RTSP switch. AfterConnect relies
 * on that switch: it either opens the host's RTSP client or chooses the path and port of the HTTP
 * push stream. On the push route BeforeVideoStreaming sends the request, and StreamingVideoData
 * pulls parts through CPushFraming into m_frame. The stream path and preset names are guarded by
 * m_textLock, while the switch and the push ports are atomics. Request texts and reply parsing
 * come largely from zavio_texts.h.
 */
#include "zavio_device.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/audio_format.h"
#include "common/http_body.h"
#include "common/ptz_record.h"
#include "common/stream_probes.h"
#include "platform/deadline.h"
#include "platform/socket_io.h"
#include "platform/text.h"

namespace zavio {
namespace {

// The speeds a move starts with are the camera's own ones.
constexpr netdev::PtzRecord kPtz{
    .caps = netdev::PtzCapsFirst(9), .pan = {.min = 1, .max = 100}, .tilt = {.min = 1, .max = 100}, .presets = 32};

// The waits are in milliseconds. The first three bound CGI requests; kStreamWaitMs bounds one read
// of the push stream and also the time it may go without a picture.
constexpr int kIdentifyWaitMs = 3000;
constexpr int kParamWaitMs = 1000;
constexpr int kPresetWaitMs = 1500;
constexpr uint32_t kStreamWaitMs = 5000;
constexpr size_t kReadBlock = 64 * 1024;
constexpr size_t kRequestLimit = 2047;
constexpr int kReadingAgeS = 1;
// In units of 100 ns: 333333 is about 33.3 ms, or 30 frames a second.
constexpr REFERENCE_TIME kFrameInterval = 333333;

// The boundary is fixed here, not taken from the reply's headers. The two windows limit how far
// the reader looks for the boundary and the Content-Type, so a stream lacking them ends instead of
// being searched without end.
netdev::MultipartOptions PushOptions() {
  netdev::MultipartOptions o;
  o.boundary = "--myboundary";
  o.boundaryWindow = 256;
  o.typeWindow = 64;
  return o;
}

// The name goes into the update request of SetVideoProcAmpImpl; the numbers answer
// GetVideoProcRangeImpl without asking the camera.
struct ImageProperty {
  const char* name;
  LONG min, max, step, def;
};
// By property number, which is also the index of the cached image values.
constexpr ImageProperty kImage[] = {
    {"Contrast", 0, 100, 1, 50}, {"Brightness", 0, 100, 1, 50}, {"Saturation", 0, 100, 1, 60}, {"Hue", 0, 100, 1, 80}};
// The last number of each key is the property number, so it has to stay in step with the order of
// kImage: Hue is 3 in both.
constexpr rtsp_cgi::ImageKey kImageKeys[] = {
    {".Contrast=", "", 0}, {".Brightness=", "", 1}, {".Saturation=", "", 2}, {".Hue=", "", 3}};

constexpr WAVEFORMATEX kAudioFormat{.wFormatTag = 7,
                                    .nChannels = 1,
                                    .nSamplesPerSec = 8000,
                                    .nAvgBytesPerSec = 16000,
                                    .nBlockAlign = 2,
                                    .wBitsPerSample = 16,
                                    .cbSize = 0};

}  // namespace

CZavioDevice::CZavioDevice() : CZavioDevice(netdev::LoadDefaultLogin()) {}

CZavioDevice::CZavioDevice(const netdev::DefaultLogin& login)
    : CRtspDevice("ZAVIO", login.user.c_str(), login.password.c_str(), kConfig, 0) {
  // The push stream runs on the base's threads until a camera with RTSP enabled is connected.
  m_bStreamByThreads = 1;
  // Holds until GetStreamProps finds the camera's own RTSP port; a reply without that key leaves
  // it in place.
  m_nRtspPort = 8554;
  // A push stream that hands on no picture for as long as one read may wait is lost, however its
  // bytes keep coming (a trickle restarts every read's wait, a part without end never ends).
  SetPictureSilenceLimit(kStreamWaitMs);
}

rtsp_cgi::CgiAnswer CZavioDevice::Request(const std::string& request, size_t replySize, int waitMs) {
  return AdvRequest(request, replySize, waitMs);
}

std::string CZavioDevice::StreamPath() {
  // AfterConnect can replace the path while another thread asks for it, so a copy is made under
  // the lock.
  std::lock_guard<std::mutex> g(m_textLock);
  return m_streamPath;
}

std::string CZavioDevice::PresetName(int index) {
  if (index < 0 || index >= kPresetCount) return {};
  std::lock_guard<std::mutex> g(m_textLock);
  return m_presets[static_cast<size_t>(index)];
}

// ---- identification ----

HRESULT CZavioDevice::CheckIPCamModel(char* address, int port, char* user, char* password, char* model) {
  if (!address) return E_FAIL;
  // Uses the address and login passed in, not those of the object, so it needs no connection and
  // leaves a running stream alone. A null user or password is sent as an empty one.
  const rtsp_cgi::CgiAnswer a =
      rtsp_cgi::CgiGet({address, port, user ? user : "", password ? password : ""},
                       "GET /cgi-bin/view/param?action=list&group=General.Brand.ProdNbr HTTP/1.1", 1024,
                       kIdentifyWaitMs, ExchangeSockets());
  if (a.status != 200) return E_FAIL;
  const Identity id = IdentifyProductReply(a.reply);
  if (id.refused) return 1;
  if (!id.model) return E_FAIL;
  // The caller's buffer must hold 64 characters; a null model asks only whether the camera can be
  // identified.
  if (model) platform::CopyText(model, 64, *id.model);
  return S_OK;
}

// ---- stream settings and connection ----

HRESULT CZavioDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video) return E_POINTER;
  const rtsp_cgi::CgiAnswer a = Request(
      "GET /cgi-bin/view/param?action=list&group=Audio&group=Image&group=General.Network HTTP/1.1", 20480,
      kParamWaitMs);
  // No answer is not an error here: the ports, the RTSP switch and the caller's structures keep
  // what they held, such as the initial push ports 8090 and 8070.
  if (a.status != 200) return S_OK;
  const StreamSettings s = ReadStreamSettings(a.reply);
  if (s.mpeg4Port) m_mpeg4Port = *s.mpeg4Port;
  if (s.mjpegPort) m_mjpegPort = *s.mjpegPort;
  if (s.rtspPort) m_nRtspPort = *s.rtspPort;
  CODEC_TYPE codec = video->codec;
  int width = 0, height = 0;
  // The defaults come first so that a reply without a readable resolution still gives a picture
  // size; the camera's own size then replaces both numbers together.
  GetDefaultVideoProps(&codec, &width, &height);
  if (s.resolution) width = s.resolution->first, height = s.resolution->second;
  StoreVideoSize(*video, width, height);
  netdev_detail::StoreRelaxed(video->vih.AvgTimePerFrame, kFrameInterval);
  // Must be settled before the codec is stored below and before AfterConnect runs, as both choose
  // the route by it. Without the key the earlier setting stays.
  if (s.rtspEnabled) m_rtspEnabled = *s.rtspEnabled;
  // Unknown for the push stream: the base's Connect then takes the host's codec.
  StoreVideoCodec(*video, m_rtspEnabled ? CODEC_MPEG4 : CODEC_UNKNOWN);
  if (audio) {
    // Starts from the codec already stored, so an encoding word that is missing or unknown changes
    // nothing.
    CODEC_TYPE audioCodec = LoadAudioCodec(*audio);
    if (s.audioCodec) audioCodec = *s.audioCodec;
    netdev::SetAudioFormat(audio, audioCodec, kAudioFormat);
  }
  return S_OK;
}

void CZavioDevice::BuildStreamUrl(char* url, size_t size) {
  std::snprintf(url, size, "rtsp://%s:%d/%s", m_szIPAddr, m_nRtspPort, "video.mp4");
}

// Chooses the route from the switch GetStreamProps left. With RTSP on, a missing client object
// fails at once; there is no fallback to the push stream.
HRESULT CZavioDevice::AfterConnect() {
  if (m_rtspEnabled) {
    if (!m_rtsp.HasClient()) return E_FAIL;
    m_bStreamByThreads = 0;
    char url[256] = "";
    BuildStreamUrl(url, sizeof url);
    // The result of Open is not the Connect's: the client reports a failed stream to the host.
    OpenClient(url, m_config.openTransport);
    return S_OK;
  }
  // Set again on each push connect, because an earlier RTSP connect of the same object may have
  // cleared it.
  m_bStreamByThreads = 1;
  m_dwStreamThreadType = 1;
  // Only MJPEG selects the MJPEG path and port; any other codec takes "/video.mp4" and the MPEG-4
  // port.
  const bool mjpeg = m_VideoParams.codec == CODEC_MJPEG;
  {
    std::lock_guard<std::mutex> g(m_textLock);
    m_streamPath = mjpeg ? "/video.mjpg" : "/video.mp4";
  }
  // BeforeVideoStreaming later reads this port for the Host header, so path and port have to be
  // chosen together.
  StoreVideoPort(m_VideoParams, static_cast<int32_t>(mjpeg ? m_mjpegPort : m_mpeg4Port));
  return S_OK;
}

HRESULT CZavioDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  // The client is used only when both flags agree on RTSP. Before the first RTSP connect
  // m_bStreamByThreads is 1, so the base's threads are taken.
  if (m_bStreamByThreads || !m_rtspEnabled) {
    CNetDevice::StartRecieve(data, status);
    return S_OK;
  }
  return CRtspDevice::StartRecieve(data, status);
}

// ---- the push stream ----

int CZavioDevice::BeforeVideoStreaming(SOCKET& video) {
  if (video == INVALID_SOCKET) return NETDEV_STATUS_CONNECT_FAILED;
  std::string request = BuildStreamRequest(StreamPath(), m_szIPAddr, m_VideoParams.port);
  // A request above 2047 bytes is not sent at all, rather than sent cut short.
  if (request.size() > kRequestLimit) return NETDEV_STATUS_CONNECT_FAILED;
  if (SockSend(video, request.data(), static_cast<unsigned>(request.size())) <= 0) return NETDEV_STATUS_CONNECT_FAILED;
  return NETDEV_STATUS_OK;
}

int CZavioDevice::StreamingVideoData(SOCKET& video) {
  const auto& bmi = m_VideoParams.vih.bmiHeader;
  // The first guess is one and a half bytes a pixel: 640 x 480 gives 460800 bytes. The product is
  // taken in 64 bits, and a zero or negative side counts as 0. A buffer kept from an earlier
  // connection is used as it is, since Classify enlarges it when a part needs more.
  if (!m_frame.Allocated() && !m_frame.Reserve(int64_t{bmi.biWidth > 0 ? bmi.biWidth : 0} *
                                               (bmi.biHeight > 0 ? bmi.biHeight : 0) * 3 / 2))
    return NETDEV_STATUS_NO_DATA;
  // The reply from its first byte: a chunked body reaches the reader decoded.
  netdev::CReplyBody body;
  const server_push::ByteSource source = [&](uint8_t* out, size_t size, uint32_t waitMs) -> size_t {
    const platform::RecvResult r =
        netdev::RecvReply(video, body, out, size, platform::Deadline::After(waitMs));
    // Any read that is not Ok is reported as 0 bytes, which counts as a miss; with a miss limit of
    // 1 the first one ends the stream.
    return r.Ok() ? r.count : 0;
  };
  CPushFraming framing(*this);
  // A read that waits in vain ends the stream at once; the 30 a picture carries without a frame
  // interval is the camera's default rate.
  return server_push::DeliverPushParts(*this, framing, source, m_bTerminate,
                                       {.missLimit = 1, .rateWithoutInterval = 30});
}

CZavioDevice::CPushFraming::CPushFraming(CZavioDevice& device)
    : CAnnouncedFraming(PushOptions(), kReadBlock, kStreamWaitMs), m_device(device) {}

// Until the status line is complete the bytes are only gathered, as it may be split over several
// reads.
void CZavioDevice::CPushFraming::Feed(std::span<const uint8_t> bytes) {
  if (m_statusRead)
    CAnnouncedFraming::Feed(bytes);
  else
    m_head.insert(m_head.end(), bytes.begin(), bytes.end());
}

std::optional<server_push::PushStep> CZavioDevice::CPushFraming::Take() {
  using server_push::PushStep;
  // The status line first; the bytes after it are the reader's.
  if (!m_statusRead) {
    const StatusLine line = ParseStreamStatus(m_head);
    if (line.state == StatusLine::State::kFailed) return PushStep::End(NETDEV_STATUS_NO_DATA);
    // An empty result asks for more bytes; the next call parses the whole of m_head again.
    if (line.state != StatusLine::State::kFound) return std::nullopt;
    if (line.code == 0) return PushStep::End(NETDEV_STATUS_NO_DATA);
    m_statusRead = true;
    // The bytes behind the status line may already hold headers and the first part, so they are
    // passed on. m_head may be cleared only afterwards, because the span points into it.
    CAnnouncedFraming::Feed(std::span<const uint8_t>(m_head).subspan(line.consumed));
    m_head.clear();
  }
  return CAnnouncedFraming::Take();
}

server_push::PushStep CZavioDevice::CPushFraming::Classify(const netdev::MultipartPart& part) {
  using server_push::PushStep;
  const std::optional<PartKind> kind = PartKindOf(part.contentType);
  // An unknown type or an empty part ends the stream; it is not skipped.
  if (!kind || part.body.empty()) return PushStep::End(NETDEV_STATUS_NO_DATA);
  // The payload goes out of the driver's own buffer, which grows to the largest part.
  stream_readers::CFrameBuffer& frame = m_device.m_frame;
  // Has to succeed before the copy, since it makes room for the whole part; a refused size ends
  // the stream.
  if (!frame.Fit(static_cast<int64_t>(part.body.size()))) return PushStep::End(NETDEV_STATUS_NO_DATA);
  std::memcpy(frame.Data(), part.body.data(), part.body.size());
  const std::span<const uint8_t> data(frame.Data(), part.body.size());
  switch (*kind) {
    case PartKind::kMpeg4:
      return PushStep::Part({CODEC_MPEG4, false, false, data});
    case PartKind::kMjpeg:
      return PushStep::Part({CODEC_MJPEG, false, true, data});
    case PartKind::kAudio:
      // Audio the host does not want is passed over, and the stream goes on with the next part.
      if (!m_device.IsUseAudio()) return PushStep::Passed();
      return PushStep::Part({static_cast<CODEC_TYPE>(0x700), true, false, data});
  }
  return PushStep::End(NETDEV_STATUS_NO_DATA);
}

// ---- image values ----

HRESULT CZavioDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  // Also keeps the index within the four entries of kImage.
  if (property < 0 || property > 3) return E_PROP_ID_UNSUPPORTED;
  const ImageProperty& p = kImage[property];
  if (min) *min = p.min;
  if (max) *max = p.max;
  if (step) *step = p.step;
  if (def) *def = p.def;
  return S_OK;
}

HRESULT CZavioDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!value) return E_POINTER;
  // Unlike the range query, an unknown property is answered with 0 and success.
  if (property < 0 || property > 3) {
    *value = 0;
    return S_OK;
  }
  // The request lists the sensor group that holds all four values, so one reply can serve several
  // properties while it is fresh. A failed or empty reply yields no text to cache.
  return CachedImageValue(static_cast<int>(property), value, kReadingAgeS, [this]() -> std::optional<std::string> {
    const rtsp_cgi::CgiAnswer a = Request("GET /cgi-bin/view/param?action=list&group=ImageSource.I" +
                                              std::to_string(m_VideoParams.streamIndex) + ".Sensor HTTP/1.0",
                                          1024, kParamWaitMs);
    if (a.status != 200 || a.reply.empty()) return std::nullopt;
    return a.reply;
  }, kImageKeys, false);
}

HRESULT CZavioDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  if (property < 0 || property > 3) return E_INVALIDARG;
  // Brightness 70 on stream 0 becomes "ImageSource.I0.Sensor.Brightness=70".
  const rtsp_cgi::CgiAnswer a = Request("GET /cgi-bin/operator/param?action=update&ImageSource.I" +
                                            std::to_string(m_VideoParams.streamIndex) + ".Sensor." +
                                            kImage[property].name + "=" + std::to_string(value) + " HTTP/1.0",
                                        256, kParamWaitMs);
  return rtsp_cgi::ChangeResult(a);
}

// ---- PTZ ----

HRESULT CZavioDevice::InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                                  _tagPTZINFO* info) {
  // A streaming object keeps its stream: it is identified with the login given, not connected again.
  if (m_bConnected)
    CheckIPCamModel(address, port, user, password, nullptr);
  else
    CNetDevice::Connect(this, address, cameraId, port, user, password, 1, static_cast<CODEC_TYPE>(1), nullptr);
  // Fills the labels GotoPreset sends. The result is not checked, so missing names do not stop the
  // setup; the speed reply below decides it.
  ReadPresetNames();
  const rtsp_cgi::CgiAnswer a = Request("GET /cgi-bin/operator/param?action=list&group=PTZ.Speed HTTP/1.0", 1024,
                                        kParamWaitMs);
  if (a.status != 200) return E_FAIL;
  // A speed missing from the reply is handed on as 0.
  const int pan = rtsp_cgi::NumberAfter(a.reply, "root.PTZ.Speed.PanSpeed=").value_or(0);
  const int tilt = rtsp_cgi::NumberAfter(a.reply, "root.PTZ.Speed.TiltSpeed=").value_or(0);
  netdev::WritePtzInfo(kPtz.WithInitial(pan, tilt), m_szPtzText, info);
  return S_OK;
}

// Only the status counts, so a small reply buffer is enough. E_FAIL also stands for a command
// PtzRequest could not build, in which case nothing is sent.
HRESULT CZavioDevice::SendZavioPtzCommand(PtzOp op, int value, std::string_view name) {
  const std::optional<std::string> request = PtzRequest(op, value, name);
  if (!request) return E_FAIL;
  return Request(*request, 64, kParamWaitMs).status == 200 ? S_OK : E_FAIL;
}

void CZavioDevice::Move(bool start, PtzOp op) {
  // Each request is one move of the camera: a release has nothing to stop.
  if (start) SendZavioPtzCommand(op, 0);
}

void CZavioDevice::SetPreset(int preset) {
  SendZavioPtzCommand(PtzOp::kSetPreset, preset);
  // GotoPreset sends the stored label, not the number, so without this it would go on using the
  // label from before the change.
  ReadPresetNames();
}

void CZavioDevice::GotoPreset(int preset) {
  // PresetName gives an empty text for a bad index, and a request would still go out with it; this
  // check stops that.
  if (preset < 0 || preset >= kPresetCount) return;
  SendZavioPtzCommand(PtzOp::kGotoPreset, preset, PresetName(preset));
}

HRESULT CZavioDevice::ReadPresetNames() {
  // Filled locally so that the lock is not held during a request that may wait 1500 ms. After a
  // failed request the empty names replace the stored ones.
  PresetNames names;
  const rtsp_cgi::CgiAnswer a =
      Request("GET /cgi-bin/operator/param?action=list&group=PTZ.PresetPos HTTP/1.0", 5120, kPresetWaitMs);
  // The qualifier is needed: inside the class the plain name means this method, not the parser in
  // zavio_texts.
  if (a.status == 200) zavio::ReadPresetNames(a.reply, &names);
  std::lock_guard<std::mutex> g(m_textLock);
  m_presets = names;
  return a.status == 200 ? S_OK : E_FAIL;
}

}  // namespace zavio
