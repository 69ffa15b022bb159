/*
 * Drives one network camera over HTTP requests to its CGI pages, and turns its video and audio
 * streams into frames for the host. A Connect first settles the codec text and stream number;
 * AfterConnect then picks the stream path, and StartRecieve follows that choice, to the RTSP
 * client or to the base's threads. On the threads' path the video request goes out first, the
 * reply's status is checked, and the push framing then hands over one part per call. Size, frame
 * rate and family flags are shared between the property queries, the path choice and the framing.
 * Control requests run apart from the stream, each on its own connection.
 */
#include "messoa_device.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/audio_format.h"
#include "common/ptz_record.h"
#include "common/stream_probes.h"
#include "common/http_body.h"
#include "common/callback_thread_mark.h"
#include "common/sock_helper.h"
#include "common/driver_ini.h"
#include "common/driver_module.h"
#include "devbase/connect_cut.h"
#include "messoa_frames.h"
#include "messoa_params.h"
#include "messoa_stream.h"
#include "part_reader.h"
#include "platform/ini_file.h"
#include "platform/log.h"
#include "platform/socket_io.h"

namespace {

// The six motions and iris; the speeds a move starts with are the host's last ones.
constexpr netdev::PtzRecord kPtz{
    .caps = netdev::PtzCapsFirst(7), .pan = {.min = 1, .max = 3}, .tilt = {.min = 1, .max = 3}, .presets = 32};

// Upper limit for one audio part with its header: of a longer part the first 4096 bytes are read,
// which leaves at most 4096 - 132 = 3964 bytes of sound.
constexpr int kAudioBufferSize = 4096;
constexpr int kAudioHeaderSize = 132;
// A whole part, header and body, within 7 s, which cuts every wait of its reads (the body's 10 s
// among them): a camera that trickles ends the stream as soon as one that goes silent, and a stall
// of 10 s reaches the host as a status before it is over; the base connects again.
constexpr uint32_t kPartLimitMs = 7000;

// The factory login lives in the shipped messoa_cam.ini beside the library.
const netdev::DefaultLogin& FactoryLogin() {
  // Loaded on the first call and kept for the life of the library, so the c_str() pointers the
  // constructor hands to the base outlast that call.
  static const netdev::DefaultLogin login = netdev::LoadDefaultLogin();
  return login;
}

std::string Body(const std::string& reply) {
  // A reply without a blank line is returned whole, so the parsers still get the text when the
  // headers are missing.
  size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? reply : reply.substr(at + 4);
}

bool Holds(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The stream reply through body, which has seen its first bytes: a chunked body reaches the
// part reader decoded.
messoa::PartReader::ReadFn SocketReader(SOCKET s, netdev::CReplyBody* body) {
  // The function keeps the bare pointer to body: the body must outlive each reader built on it,
  // and has to be declared before that reader.
  return [s, body](char* buf, size_t n, const platform::Deadline& deadline) {
    return netdev::RecvReply(s, *body, buf, n, deadline);
  };
}

REFERENCE_TIME IntervalFor(int fps) {
  // Above 10000000 fps the division would give 0, and other code divides by the interval to get
  // the rate back. 15 fps gives 666666 units of 100 ns, 30 fps gives 333333.
  if (fps <= 0 || fps > 10000000) return kDefaultFrameInterval;
  return 10000000 / fps;
}

}  // namespace

CMessoaDevice::CMessoaDevice()
    : CDriverDevice("MESSOA", FactoryLogin().user.c_str(), FactoryLogin().password.c_str(), 1) {
  // Parts that keep coming but hand the host no picture (each dropped at the base's gate) lose the
  // stream as a camera gone silent does.
  SetPictureSilenceLimit(kPartLimitMs);
}

CMessoaDevice::~CMessoaDevice() {
  // The driver module template has stopped the base's threads already.
  m_rtsp.Release();
}

// ---- search and identification ----

HRESULT CMessoaDevice::SearchIPCam(int, int* count) {
  ClearSearchedDevInfo();
  HRESULT hr = SearchIPCamByUPnP(nullptr);
  if (FAILED(hr)) return hr;
  bool examined = false;
  HRESULT result = E_FAIL;
  const int n = GetUPnP_DeviceCounts();
  // result follows the last device looked at, while *count tells how many were added. A device of
  // another maker is passed over and leaves the success of its manufacturer query in result.
  for (int i = 0; i < n; ++i) {
    char manufacturer[64] = {}, modelName[64] = {}, url[128] = {};
    char* p = manufacturer;
    examined = true;
    result = GetUPnP_Manufacturer(i, &p);
    if (FAILED(result)) continue;
    if (!std::strstr(manufacturer, "MESSOA") && !std::strstr(manufacturer, "IPCam PHOTOELECTRON")) continue;
    p = modelName;
    GetUPnP_ModelName(i, &p);
    // Cuts the name to 31 characters before it is matched and listed.
    modelName[31] = '\0';
    p = url;
    result = GetUPnP_PresentationURL(i, &p);
    if (FAILED(result)) continue;
    std::string host;
    int port = 80;
    if (!messoa::HostFromPresentationUrl(url, &host, &port)) continue;
    std::string name = std::strstr(modelName, "C076_IPNC") ? "NCB855(MJPEG)" : modelName;
    AddSearcheDevInfo(("MESSOA - " + name).c_str(), host.c_str(), port);
    result = S_OK;
  }
  if (count) *count = GetSearchedDevCounts();
  return examined ? result : E_FAIL;
}

int CMessoaDevice::Exchange(const ControlTarget& to, const std::string& request, unsigned size, int timeoutMs,
                            std::string* reply, unsigned* status) {
  // Returns 1 for whatever the camera answered, an HTTP error included, so callers check the
  // status themselves. On 0, neither *reply nor *status has been written.
  CSockHelper http(ExchangeSockets());
  std::string host = to.address;
  if (!http.Connect(host.data(), to.port, to.user.c_str(), to.password.c_str())) return 0;
  if (!http.SendHttpRequest(request.c_str(), 1)) return 0;
  // One zeroed byte beyond size keeps the text terminated when the reply fills the buffer; strlen
  // below depends on it. The reply is cut at its first NUL byte.
  std::vector<char> buf(size + 1, '\0');
  unsigned received = 0;
  int code = 0;
  http.GetHttpResponse(&received, &code, buf.data(), size, timeoutMs);
  if (received == 0) return 0;
  reply->assign(buf.data(), std::min<size_t>(received, std::strlen(buf.data())));
  if (status) *status = static_cast<unsigned>(code);
  return 1;
}

HRESULT CMessoaDevice::CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) {
  // Cleared before anything can fail, so that AfterConnect, which asks CameraAnswered(), does not
  // go by the answer to an earlier check.
  NoteCameraAnswer(false);
  if (!ipAddress) return E_POINTER;
  ControlTarget to{ipAddress, port, user ? user : "", password ? password : ""};
  std::string reply;
  unsigned status = 0;
  const bool answered =
      Exchange(to, "GET /cgi-bin/admin/param.cgi?action=list&group=System.ModelType HTTP/1.1", 256, 3000, &reply,
               &status) != 0;
  // Any reply counts as an answer, a refused login too: this records that the camera is there, not
  // that it was identified.
  NoteCameraAnswer(answered);
  if (!answered || status != 200) return E_FAIL;
  messoa::Identification id = messoa::ParseModelTypeReply(Body(reply));
  // 1 stands for a refused login. As an HRESULT it is not negative, so FAILED() does not catch it
  // and callers have to compare the value.
  if (id.result == messoa::IdentifyResult::Unauthorized) return 1;
  HRESULT result = E_FAIL;
  if (id.result == messoa::IdentifyResult::Known || id.result == messoa::IdentifyResult::Nic) {
    if (model) std::snprintf(model, 64, "%s", id.modelText.c_str());
    // The family flags are only raised here. They steer GetStreamProps, the choice of stream path
    // and the parsing of parts, so the identification has to come before those.
    if (id.ndfFamily) m_bNdfFamily = true;
    if (id.nicFamily) m_bNicFamily = true;
    result = 0;
  }
  // The firmware is asked for even when the model was not recognised. If this second query fails,
  // the whole check fails, though model and the family flags may have been set by then.
  // AfterConnect compares the version for its frame rate warning.
  if (!Exchange(to, "GET /cgi-bin/admin/param.cgi?action=list&group=System.Version.App HTTP/1.1", 256, 3000, &reply,
                &status) ||
      status != 200)
    return E_FAIL;
  m_firmware = messoa::ParseFirmwareVersion(Body(reply));
  return result;
}

// ---- connection ----

HRESULT CMessoaDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                               int streamNumber, CODEC_TYPE codec, char* model) {
  netdev::ConnectInFlight inFlight(*this);
  // CodecText() takes m_codecTextLock itself, so it is called before the block below locks that
  // mutex; inside the block it would deadlock.
  messoa::CodecSelection sel = messoa::SelectCodec(model, CodecText());
  {
    std::lock_guard<std::mutex> g(m_codecTextLock);
    m_codecText = sel.codecText;
  }
  // GetStreamProps and AfterConnect work with this number and the codec text, so both are stored
  // before the base's Connect runs. The caller's streamNumber goes to the base unchanged.
  m_nStreamNumber = sel.streamNumber;
  if (sel.noModel) m_bWarningGiven = true;
  return CNetDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
}

HRESULT CMessoaDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  return netdev::GetSupportedCapsAudioOnly(caps);
}

HRESULT CMessoaDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  // Works in two stages: defaults from the stored properties first, then what the camera reports.
  // When the second stage gets no usable reply the defaults stand and the result is still S_OK.
  if (!video || !audio) return E_POINTER;
  if (m_bNicFamily)
    netdev::SetAudioFormat(audio, CODEC_AUDIO_G726,
                           {.wFormatTag = 69, .nChannels = 1, .nSamplesPerSec = 32000, .nAvgBytesPerSec = 8000,
                            .nBlockAlign = 1, .wBitsPerSample = 4, .cbSize = 0});
  else
    netdev::SetAudioFormat(audio, CODEC_AUDIO_G711U_ALT, netdev::kMuLaw8kHz);
  CODEC_TYPE storedCodec;
  // The codec it returns is not used; the codec text decides that below. Width and height go
  // straight into the members, which the push framing later starts from.
  GetDefaultVideoProps(&storedCodec, &m_nWidth, &m_nHeight);
  StoreVideoPort(*video, 80);
  StoreVideoCodec(*video, Holds(CodecText(), "MPEG4") ? CODEC_MPEG4 : CODEC_MJPEG);
  StoreVideoFrameInterval(*video, IntervalFor(m_nWidth == 1280 && m_nHeight == 960 ? 15 : 30));
  StoreVideoSize(*video, m_nWidth, m_nHeight);

  std::string reply;
  unsigned status = 0;
  // The exchange comes first in the condition, so a NIC camera is queried as well, but it keeps
  // the defaults whatever it replies.
  if (!Exchange(Control(), "GET /cgi-bin/admin/param.cgi?action=list&group=Audio&group=Image HTTP/1.1", 8192, 3000,
                &reply, &status) ||
      status != 200 || m_bNicFamily)
    return S_OK;
  const std::string codecText = CodecText();
  // The first match wins, so the order matters for a text that names more than one codec. A text
  // with none of the three falls back to MJPEG.
  if (Holds(codecText, "MJPEG"))
    StoreVideoCodec(*video, CODEC_MJPEG);
  else if (Holds(codecText, "MPEG4"))
    StoreVideoCodec(*video, CODEC_MPEG4);
  else if (Holds(codecText, "H.264"))
    StoreVideoCodec(*video, CODEC_H264);
  else
    StoreVideoCodec(*video, CODEC_MJPEG);

  const std::string body = Body(reply);
  messoa::StreamFormat format;
  format.codec = video->codec;
  // Turns the interval back into a rate: 10000000 / 333333 = 30 and 10000000 / 666666 = 15. The
  // divisor is not 0 because IntervalFor(15) or IntervalFor(30) has just set it.
  format.frameRate = static_cast<int>(10000000 / video->vih.AvgTimePerFrame);
  if (m_bNdfFamily) {
    bool off = false;
    // The parser gets the stream number by pointer and may change it; AfterConnect passes the
    // member on when it chooses the path.
    int parsed = messoa::ParseNdfCodecModes(body, &m_nStreamNumber, m_bWarningGiven, &format, &off);
    if (off) {
      // The window is built once per object and then kept, so later calls do not raise it again.
      // The channel in the text counts from 1, the camera id from 0.
      if (!m_streamWarning) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "The prefer stream in channel %d is not enable on IPCam device, please use the proper settings "
                      "on ipcam or NVR.",
                      m_nCameraID + 1);
        m_streamWarning = std::make_unique<netdev::CMsgWindow>(text);
      }
      m_bWarningGiven = true;
    }
    if (parsed == 0) return S_OK;
    StoreVideoCodec(*video, format.codec);
  } else if (!messoa::ParseStreamModes(body, CodecText(), &format)) {
    return S_OK;
  }
  // Sizes are compared in whole blocks of 16 pixels: 640 against a stored 650 is 40 = 40 and keeps
  // 650, while 352 against 640 is 22 against 40 and replaces it. Width and height are handled
  // apart, each store passing the other's current value, so one may change alone.
  if (format.width > 0 && format.width / 16 != video->vih.bmiHeader.biWidth / 16) {
    StoreVideoSize(*video, format.width, video->vih.bmiHeader.biHeight);
    m_nWidth = format.width;
  }
  if (format.height > 0 && format.height / 16 != video->vih.bmiHeader.biHeight / 16) {
    StoreVideoSize(*video, video->vih.bmiHeader.biWidth, format.height);
    m_nHeight = format.height;
  }
  StoreVideoFrameInterval(*video, IntervalFor(format.frameRate));
  return S_OK;
}

HRESULT CMessoaDevice::AfterConnect() {
  // Reset before the first return, so that after a failed Connect StartRecieve does not start the
  // RTSP client on the strength of an earlier choice.
  m_rtspChosen = false;
  if (!CameraAnswered()) return E_FAIL;
  // The warning below names the model as the host reads it back; the family is chosen from the whole text.
  char modelName[32] = {};
  GetModelName(modelName);
  // Replaces the 80 that GetStreamProps writes with the HTTP port of this connection.
  StoreVideoPort(m_VideoParams, static_cast<int32_t>(m_nHttpPort));
  if (!m_bNdfFamily && HostModelText().find("NIC83") != std::string::npos) m_bNicFamily = true;
  messoa::StreamPath path = messoa::ChooseStreamPath(m_bNdfFamily, m_bNicFamily, m_nStreamNumber, m_VideoParams.codec,
                                                     CodecText(), m_bUseAudio != 0, m_szBase64Auth);
  {
    // The streaming threads read both requests under the same lock, and a Connect may replace them
    // while a stream runs.
    std::lock_guard<std::mutex> g(m_driverLock);
    m_videoRequest = path.videoRequest;
    m_audioRequest = path.audioRequest;
  }
  m_bMpeg4OverHttp = path.mpeg4OverHttp;
  // Has to be set before CallRtspOpen: a Disconnect on another thread stops the client only while
  // this is 0, and that stop is what gets a Connect out of a waiting Open.
  m_bStreamByThreads = path.rtsp ? 0 : 1;
  m_rtspChosen = path.rtsp;
  m_dwStreamThreadType = path.threadMask;
  m_rtspPort = path.rtspPort;
  m_rtspTransport = path.rtspTransport;

  if (!m_firmwareWarning && modelName[0] && strcasecmp(m_firmware.c_str(), "AP_01-00-55_2M_MS00") == 0) {
    // Cuts the name at the first bracket, so "NCB855(MJPEG)" appears as "NCB855"; a name without a
    // bracket stays whole.
    std::string shortName(modelName, strcspn(modelName, "("));
    char text[512];
    std::snprintf(text, sizeof text,
                  "The actual framerate for camera %d, model %s will be lower than the set value under the current "
                  "firmware version %s.\nPlease contact your camera vendor to update the firmware.",
                  m_nCameraID + 1, shortName.c_str(), m_firmware.c_str());
    m_firmwareWarning = std::make_unique<netdev::CMsgWindow>(text);
  }
  if (!path.rtsp) return S_OK;
  // The RTSP path needs the host's client library, so LoadRTSPClient must have succeeded before a
  // Connect that ends up here.
  if (!m_rtsp.HasClient()) return E_FAIL;
  CallRtspOpen();
  return S_OK;
}

bool CMessoaDevice::CallRtspOpen() {
  char url[160];
  std::snprintf(url, sizeof url, "rtsp://%s:%d/mpeg4", m_szIPAddr, m_rtspPort);
  IRTSPClient* client = m_rtsp.Get();
  // Audio is set up before Open, while the client has not yet been told to connect.
  client->SetupAudio(m_bUseAudio ? TRUE : FALSE);
  return client->Open(this, m_nCameraID, m_nHttpPort, url, m_szUser, m_szPassword, m_rtspTransport) >= 0;
}

void CMessoaDevice::RequestObjectStop() {
  // Muted before the base begins its stop, so the client's thread passes nothing more to the host
  // while the object is going away.
  m_rtsp.Mute();
  CNetDevice::RequestObjectStop();
}

bool CMessoaDevice::OnObjectThread() const {
  // The host can be called from the client's thread as well as from the base's threads, so both
  // have to be asked.
  return m_rtsp.OnClientThread() || CNetDevice::OnObjectThread();
}

HRESULT CMessoaDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  // Every codec the RTSP path serves (the second MPEG-4 stream's and the H.264 models') streams
  // through the client: the base's threads have nothing to read on that path.
  if (m_rtspChosen) {
    IRTSPClient* client = m_rtsp.Get();
    if (!client) return E_POINTER;
    // The callbacks are stored before Start because the relays pass frames on to them, and the
    // client may deliver as soon as it runs.
    SetHostCallbacks(data, status);
    using Relays = RtspSession::Relays<CMessoaDevice, &CMessoaDevice::m_rtsp>;
    client->Start(&Relays::HostData, &Relays::HostStatus);
    return S_OK;
  }
  return CNetDevice::StartRecieve(data, status);
}

void CMessoaDevice::Disconnect() {
  // A Connect on another thread waits in the client's Open, which only Stop cuts: the Connect is
  // marked cut first, the client stopped, and then the base's Disconnect waits for that Connect.
  netdev::CutConnects(*this);
  // The qualified name calls this class's own version directly, without virtual dispatch.
  CMessoaDevice::StopStreamClients();
  CNetDevice::Disconnect();
}

void CMessoaDevice::StopStreamClients() {
  // Without the driver lock: the Stop waits for a callback in flight, whose host may disconnect
  // from inside it and so stop the client here too.
  if (!m_bStreamByThreads) m_rtsp.Stop();
}

HRESULT CMessoaDevice::QueryStreamMode(int hostMode, int* driverMode) {
  if (!driverMode) return E_POINTER;
  if (hostMode == 2) {
    *driverMode = 1;
    // S_FALSE is a success code: a caller that tests only for failure has to look at *driverMode
    // to see the difference.
    return S_FALSE;
  }
  *driverMode = 0;
  return S_OK;
}

HRESULT CMessoaDevice::LoadRTSPClient(char* libraryPath) {
  if (!libraryPath) return E_POINTER;
  return m_rtsp.Load(libraryPath) ? S_OK : E_FAIL;
}

// ---- streams ----

int CMessoaDevice::BeforeVideoStreaming(SOCKET& video) {
  // Held through the send, so a Connect on another thread cannot replace the string while its
  // bytes are being read.
  std::lock_guard<std::mutex> g(m_driverLock);
  return SockSend(video, m_videoRequest.c_str(), 0) > 0 ? 0 : NETDEV_STATUS_CONNECT_FAILED;
}

int CMessoaDevice::ReadReplyStatus(SOCKET s, netdev::CReplyBody* body) {
  // 14 bytes are enough for the status: "HTTP/1.1 200 O" is exactly that long and holds " 200 "
  // with both its spaces. The 15th byte is for the terminator.
  char head[15] = {};
  char* cursor = head;
  int n = SockRecv(s, &cursor, 14, 7000);
  if (n <= 0) return NETDEV_STATUS_NO_DATA;
  // These bytes are already off the socket, so they must pass through body here; otherwise it
  // would join the reply in the middle and could not follow the headers and chunks. head serves as
  // input and output at once.
  body->Feed({reinterpret_cast<uint8_t*>(head), static_cast<size_t>(n)}, reinterpret_cast<uint8_t*>(head));
  head[n] = '\0';
  if (std::strstr(head, " 200 ")) return 0;
  return std::strstr(head, " 401 ") ? NETDEV_STATUS_UNAUTHORIZED : NETDEV_STATUS_CONNECT_FAILED;
}

int CMessoaDevice::StreamingVideoData(SOCKET& video) {
  netdev::CReplyBody body;
  if (int code = ReadReplyStatus(video, &body)) return code;
  // A timeout, a closed connection and an error all become 0 bytes, which the framing's reader
  // then reports as a timeout.
  const server_push::ByteSource source = [&](uint8_t* out, size_t size, uint32_t waitMs) -> size_t {
    const platform::RecvResult r =
        netdev::RecvReply(video, body, out, size, platform::Deadline::After(waitMs));
    return r.Ok() ? r.count : 0;
  };
  CPushFraming framing(*this);
  // The framing reads each part whole or ends the stream: the loop meets no miss.
  return server_push::DeliverPushParts(*this, framing, source, m_bTerminate);
}

CMessoaDevice::CPushFraming::CPushFraming(CMessoaDevice& device)
    : m_device(device),
      m_reader(
          [this](char* buf, size_t n, const platform::Deadline& deadline) -> platform::RecvResult {
            // The wait is what remains of the part's deadline, so many small reads share one
            // limit. m_source is null until Next sets it, so nothing may be read before then; the
            // function also holds this, so the framing has to stay where it was built.
            const size_t got = (*m_source)(reinterpret_cast<uint8_t*>(buf), n, deadline.RemainingMs());
            return {got > 0 ? platform::RecvStatus::kData : platform::RecvStatus::kTimedOut, got};
          },
          kPartLimitMs),
      // Once per connection, not per picture: only a Connect chooses it, and one on another thread
      // ends this thread first.
      m_codecText(device.CodecText()) {
  m_form.family = {device.m_bNicFamily, device.m_bNdfFamily};
  m_form.mpeg4OverHttp = device.m_bMpeg4OverHttp;
  m_form.audioCodec = LoadAudioCodec(device.m_AudioParams);
  m_state.width = device.m_nWidth;
  m_state.height = device.m_nHeight;
  const REFERENCE_TIME interval = device.m_VideoParams.vih.AvgTimePerFrame;
  // Guards the division: an interval of 0 or less counts as 30 fps until the camera announces a
  // rate.
  m_state.frameRate = interval > 0 ? static_cast<int>(10000000 / interval) : 30;
}

server_push::PushStep CMessoaDevice::CPushFraming::Next(const server_push::ByteSource& source,
                                                        const std::atomic<int>&) {
  using server_push::PushStep;
  // Set anew on each call, before the part is read, because the reader fetches its bytes through
  // this pointer.
  m_source = &source;
  CMessoaDevice& d = m_device;
  // The record's codec follows the frames delivered.
  m_form.frameRateHeader = Holds(m_codecText, "MPEG4") || d.m_VideoParams.codec == CODEC_MPEG4;
  messoa::StreamPart part;
  const messoa::PartOutcome outcome =
      messoa::ReadStreamPart(m_reader, m_form, &d.m_frameBuffer, &m_state, &part);
  if (outcome == messoa::PartOutcome::kEnd) return PushStep::End(NETDEV_STATUS_NO_DATA);
  // Copied back so the next connection's framing, which starts from these members, begins with the
  // last known size.
  d.m_nWidth = m_state.width;
  d.m_nHeight = m_state.height;
  if (part.sizeAnnounced) StoreVideoSize(d.m_VideoParams, m_state.width, m_state.height);
  if (part.rateAnnounced) StoreVideoFrameInterval(d.m_VideoParams, IntervalFor(m_state.frameRate));
  switch (outcome) {
    case messoa::PartOutcome::kDamaged:
      // A damaged picture is counted and skipped rather than ending the stream; the next part may
      // be whole.
      ++d.m_damagedPictures;
      return PushStep::Passed();
    case messoa::PartOutcome::kAudio:
      // The part has been read whole by now, so dropping the sound leaves the reader at the start
      // of the next part.
      if (!d.m_bUseAudio) return PushStep::Passed();
      return PushStep::Part(
          {part.codec, true, false, part.data, m_state.frameRate, std::pair(d.m_nWidth, d.m_nHeight)});
    case messoa::PartOutcome::kFrame:
      // A JPEG picture goes out with the size of its own frame header, whatever a header announced.
      if (part.codec == CODEC_MJPEG)
        return PushStep::Part({CODEC_MJPEG, false, true, part.data, m_state.frameRate});
      // The size and rate come from the running state, so a part without such header fields goes
      // out with the last known values.
      return PushStep::Part({part.codec, false, part.kind == FRAME_I, part.data, m_state.frameRate,
                             std::pair(d.m_nWidth, d.m_nHeight), true});
    default:
      return PushStep::Passed();
  }
}

int CMessoaDevice::StreamingAudioData(SOCKET& audio) {
  std::string request;
  {
    std::lock_guard<std::mutex> g(m_driverLock);
    // Copied so that the lock is free again before the send, which may block. One call sends one
    // request and delivers at most one block of sound.
    request = m_audioRequest;
  }
  if (SockSend(audio, request.c_str(), 0) <= 0) return NETDEV_STATUS_CONNECT_FAILED;
  netdev::CReplyBody body;
  if (int code = ReadReplyStatus(audio, &body)) return code;
  // The reader works through body by pointer, so body is declared first and is destroyed after it.
  messoa::PartReader reader(SocketReader(audio, &body), kPartLimitMs);
  std::string value;
  // The value is read up to the blank line that ends the headers, so the next read starts at the
  // body.
  if (!reader.SeekField("Content-Length:", 256, 5000, 7000) ||
      !reader.ReadValue(&value, "\r\n\r\n", 16, 7000))
    return NETDEV_STATUS_NO_DATA;
  const int length = platform::LeadingInt(value.c_str());
  if (length <= 0) return NETDEV_STATUS_NO_DATA;
  char buffer[kAudioBufferSize];
  const int want = std::min(length, kAudioBufferSize);
  const int got = reader.ReadUpTo(buffer, want, 10000);
  // With exactly 132 bytes there would be a header and no sound, so at least one byte more is
  // required. This also makes the reads of header[32] and header[33] valid.
  if (got <= kAudioHeaderSize) return NETDEV_STATUS_NO_DATA;
  const auto* header = reinterpret_cast<const uint8_t*>(buffer);
  // The length is stored high byte first: 0x04 and 0x00 make 1024. If 612 bytes arrived, the limit
  // below cuts that to 612 - 132 = 480.
  int audioLength = (header[32] << 8) | header[33];
  // Only bytes that arrived are delivered, whatever the header claims.
  audioLength = std::min(audioLength, got - kAudioHeaderSize);
  DeliverData(CODEC_AUDIO_MAKER_C00, FRAME_AUDIO, audioLength, 30, 320, 240, buffer + kAudioHeaderSize);
  return 0;
}

// ---- image adjustment ----

HRESULT CMessoaDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  if (property < 0 || property > 3) return E_PROP_ID_UNSUPPORTED;
  *min = 0;
  *max = 255;
  *step = 1;
  *def = 128;
  return S_OK;
}

HRESULT CMessoaDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // One request serves all the properties, and its values are reused until the clock has moved on
  // by more than one second: read at 100, a call at 101 uses them and one at 102 asks again. A
  // failed request leaves the time alone, so the next call tries again.
  if (now - m_lastImageRead > 1) {
    std::string reply;
    unsigned status = 0;
    if (!Exchange(Control(), "GET /cgi-bin/admin/param.cgi?action=list&group=ImageSource HTTP/1.1", 2048, 6000,
                  &reply, &status))
      return E_FAIL;
    struct Key {
      const char* key;
      LONG property;
    } keys[] = {{"ImageSource.Sensor.Contrast=", 0}, {"ImageSource.Sensor.Brightness=", 1}, {"ImageSource.Sensor.Hue=", 3}};
    // A key missing from the reply keeps the value held before. Property 2 has no key in this
    // list, so a query for it returns what is already stored.
    for (const auto& k : keys)
      if (auto v = messoa::ParamNumber(reply, k.key)) SetProcAmp(k.property, *v);
    m_lastImageRead = now;
  }
  *value = GetProcAmp(property);
  return S_OK;
}

HRESULT CMessoaDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  const char* name = messoa::ImagePropertyName(property);
  if (!name) return E_PROP_ID_UNSUPPORTED;
  char request[160];
  std::snprintf(request, sizeof request, "GET /cgi-bin/admin/param.cgi?action=update&ImageSource.Sensor.%s=%d HTTP/1.1",
                name, static_cast<int>(value));
  char reply[257] = {};
  char* buffer = reply;
  // status starts at 0, so if the operation leaves it unset the result is E_FAIL.
  unsigned received = 0, status = 0;
  AdvHttpOperation(1, request, 256, &received, &status, &buffer, 1000);
  if (status == 200) return S_OK;
  return status == 401 ? E_ACCESSDENIED : E_FAIL;
}

// ---- PTZ and digital I/O ----

CMessoaDevice::ControlTarget CMessoaDevice::Control() {
  // Returns a copy, so the lock is not held during the exchange that follows. Without a target of
  // its own the object uses the address and login of its connection.
  std::lock_guard<std::mutex> g(m_controlMutex);
  if (m_hasControl) return m_control;
  return ControlTarget{m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword};
}

HRESULT CMessoaDevice::InitControl(int cameraId, char* address, int port, char* user, char* password) {
  if (IsCamAlive()) {
    // Streaming already: identify with the credentials given and keep the stream's context, id
    // and main lock alone.
    char ip[64] = {};
    SockResolveHost(address, ip);
    char model[64] = {};
    CheckIPCamModel(ip, port, user, password, model);
    // Locked only after the identification, which talks to the camera and may take seconds; other
    // control requests go on meanwhile with the previous target.
    std::lock_guard<std::mutex> g(m_controlMutex);
    m_control = ControlTarget{ip, port, user ? user : "", password ? password : ""};
    m_hasControl = true;
    return S_OK;
  }
  // No stream is running, so the object connects with itself as the host context. m_control is not
  // set here: Control() can take the connection's own address and login.
  Connect(this, address, cameraId, port, user, password, 1, CODEC_MPEG4, nullptr);
  return S_OK;
}

HRESULT CMessoaDevice::InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                                   _tagPTZINFO* info) {
  if (!address) return E_FAIL;
  InitControl(cameraId, address, port, user, password);
  netdev::WritePtzInfo(kPtz.WithInitial(m_nPanSpeed, m_nTiltSpeed), m_emptyText.c_str(), info);
  return S_OK;
}

void CMessoaDevice::SendPtzStep(const char* axis, int step, bool start) {
  // Each command moves the camera by one relative step and there is no continuous motion to end,
  // so the release of a button sends nothing.
  if (!start) return;  // a stop needs no further step
  char request[128];
  std::snprintf(request, sizeof request, "GET /cgi-bin/admin/ptz.cgi?action=set&%s=%d HTTP/1.1", axis, step);
  std::string reply;
  Exchange(Control(), request, 256, 3000, &reply, nullptr);
}

// The sign carries the direction and the speed is the size of the step: PanLeft at speed 2 sends
// "pan=-2", PanRight "pan=2". For tilt, up is positive.
void CMessoaDevice::PanLeft(bool start) { SendPtzStep("pan", -m_nPanSpeed, start); }
void CMessoaDevice::PanRight(bool start) { SendPtzStep("pan", m_nPanSpeed, start); }
void CMessoaDevice::TiltUp(bool start) { SendPtzStep("tilt", m_nTiltSpeed, start); }
void CMessoaDevice::TiltDown(bool start) { SendPtzStep("tilt", -m_nTiltSpeed, start); }
// Zoom has a fixed step of 10; the pan and tilt speeds do not affect it.
void CMessoaDevice::ZoomIn(bool start) { SendPtzStep("zoom", 10, start); }
void CMessoaDevice::ZoomOut(bool start) { SendPtzStep("zoom", -10, start); }

HRESULT CMessoaDevice::InitDioCtrl(char* address, int port, char* user, char* password, char*) {
  if (!address) return E_FAIL;
  InitControl(0, address, port, user, password);
  m_nDiCount = 1;
  m_nDoCount = 1;
  return S_OK;
}

HRESULT CMessoaDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  if (inputs) *inputs = m_nDiCount;
  if (outputs) *outputs = m_nDoCount;
  return S_OK;
}

HRESULT CMessoaDevice::GetDiStatus(int port, int* state) {
  char request[96];
  std::snprintf(request, sizeof request, "GET /cgi-bin/io/input.cgi?check=%d HTTP/1.1", port);
  std::string reply;
  unsigned status = 0;
  if (!Exchange(Control(), request, 256, 3000, &reply, &status) || status != 200) return E_FAIL;
  const std::string body = Body(reply);
  // A refused login is reported as 1, which FAILED() does not catch, and *state is left as it was.
  if (Holds(body, "401")) return 1;
  char key[32];
  std::snprintf(key, sizeof key, "Input%d=", port);
  // For port 1 the key is "Input1=". If it is absent, *state stays unchanged and the result is
  // still S_OK, so the caller should set a starting value.
  if (auto v = messoa::ParamNumber(body, key); v && state) *state = *v;
  return S_OK;
}

HRESULT CMessoaDevice::SetDoStatus(int port, int state) {
  char request[96];
  // The slash after the colon switches the output on: port 1 sends "action=1:/" for a state other
  // than 0 and "action=1:" for 0.
  std::snprintf(request, sizeof request, "GET /cgi-bin/io/output.cgi?action=%d%s", port,
                state ? ":/ HTTP/1.1" : ": HTTP/1.1");
  std::string reply;
  unsigned status = 0;
  if (!Exchange(Control(), request, 256, 3000, &reply, &status)) return E_FAIL;
  return status == 200 ? S_OK : E_FAIL;
}
