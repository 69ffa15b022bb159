/*
 * Drives one camera through short HTTP requests and an optional RTSP client, and turns the answers
 * into stream settings, pictures, PTZ commands and I/O states. Connect fetches the session cookie
 * and reads the model text; GetStreamProps fills codec, size, RTSP port and stream names from the
 * camera's pages, and AfterConnect uses them to choose between the base's picture threads and the
 * RTSP client. PTZ calls become message codes for a worker, which has them built into request
 * lines here and sends them with its own copy of the login. The cookie, control login, names and
 * URL are shared between threads under m_textLock, which is released before a request goes out.
 * Where both are needed, m_reopenLock is taken before m_textLock.
 */
#include "sanyo_device.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/audio_format.h"
#include "common/ptz_record.h"
#include "common/sock_helper.h"
#include "common/stream_probes.h"
#include "devbase/connect_cut.h"
#include "platform/datagram.h"
#include "platform/ini_file.h"
#include "platform/log.h"
#include "platform/socket_io.h"
#include "platform/text.h"
#include "stream_readers/content_window.h"

namespace sanyo {
namespace {

// The motions, iris, focus with its automatic mode, autopan and reset.
constexpr netdev::PtzRecord kPtz{.caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, 6, PTZ_CAP_FOCUS, PTZ_CAP_FOCUS_AUTO,
                                                            PTZ_CAP_AUTOPAN_START, PTZ_CAP_AUTOPAN_STOP, PTZ_CAP_RESET}),
                                 .pan = {3, 7, 3},
                                 .tilt = {3, 7, 3},
                                 .presets = 255};

constexpr int kReplyWaitMs = 3000;
constexpr int kPageWaitMs = 7000;
constexpr uint32_t kPictureWaitMs = 5000;
constexpr int kPtzWaitMs = 100;
constexpr uint32_t kSearchWaitMs = 7000;
// In units of 100 ns, so 333333 is about 33.3 ms; ReadLivePicture divides 10000000 by it and
// reports 30 frames a second.
constexpr REFERENCE_TIME kFrameInterval = 333333;

// Message codes of the PTZ worker: a move carries its camera command in the code, so the stop
// thread's request follows the last move; the other kinds carry their value as the parameter.
constexpr unsigned kMoveBase = 100;
// Type 0 with value 4 gives 104, while type 5 with value 8 gives 6. Types 1 to 6 end up at 2 to 7,
// below kMoveBase, so BuildPtz tells moves from the rest by one comparison.
constexpr unsigned MessageCode(int type, int value) {
  return type == 0 ? kMoveBase + static_cast<unsigned>(value) : static_cast<unsigned>(type) + 1;
}

// A-law, mono, 8 kHz, as the cameras' RTSP audio announces it.
constexpr WAVEFORMATEX kALaw{.wFormatTag = 6,
                             .nChannels = 1,
                             .nSamplesPerSec = 8000,
                             .nAvgBytesPerSec = 16000,
                             .nBlockAlign = 2,
                             .wBitsPerSample = 16,
                             .cbSize = 0};
// Two channels of one byte make a block of 2 bytes, and 12000 blocks make 24000 bytes a second.
// GetStreamProps gives this format to the VA-82LAN models.
constexpr WAVEFORMATEX kRecordPcm{.wFormatTag = 1,
                                  .nChannels = 2,
                                  .nSamplesPerSec = 12000,
                                  .nAvgBytesPerSec = 24000,
                                  .nBlockAlign = 2,
                                  .wBitsPerSample = 8,
                                  .cbSize = 0};
constexpr WAVEFORMATEX kALaw8{.wFormatTag = 6,
                              .nChannels = 1,
                              .nSamplesPerSec = 8000,
                              .nAvgBytesPerSec = 8000,
                              .nBlockAlign = 1,
                              .wBitsPerSample = 8,
                              .cbSize = 0};

// Ends each PTZ request line, so the same command sent at two different milliseconds gives two
// different URLs.
long long MillisecondsSince1970() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool Has(const char* text, const char* what) { return std::strstr(text, what) != nullptr; }

}  // namespace

CSanyoDevice::CSanyoDevice() : CSanyoDevice(netdev::DriverIniPath()) {}

CSanyoDevice::CSanyoDevice(const std::string& iniPath)
    : CSanyoDevice(netdev::LoadDefaultLogin(iniPath),
                   {platform::IniFile::ReadString(iniPath, "FallbackLogin", "User"),
                    platform::IniFile::ReadString(iniPath, "FallbackLogin", "Password")}) {}

// The worker's builder captures this and calls BuildPtz, which reads the speed members. m_ptz is
// declared last in the class, so it is constructed after those members and destroyed before them;
// keep it last.
CSanyoDevice::CSanyoDevice(const netdev::DefaultLogin& login, const netdev::DefaultLogin& fallback)
    : CRtspDevice("SANYO", login.user.c_str(), login.password.c_str(), kConfig, 1),
      m_fallback(fallback),
      m_names(DefaultStreamNames()),
      m_ptz([this](unsigned action, int stop, std::string* out, int parameter, int*) {
        return BuildPtz(action, stop, out, parameter);
      }) {
  // Pictures come on the base's threads until an HD camera's stream is opened through the client.
  m_bStreamByThreads = 1;
  generic::CgiPtzWorker::QueueRules rules;
  rules.moveQueueLimit = INT_MAX;  // every message is posted
  m_ptz.SetQueueRules(rules);
  m_ptz.SetTiming(50, 350);
}

// Returns a copy made under the lock, because FetchCookie may replace the string from another
// thread while a request is being put together.
std::string CSanyoDevice::Cookie() {
  std::lock_guard<std::mutex> g(m_textLock);
  return m_cookie;
}

std::string CSanyoDevice::RtspUrl() {
  std::lock_guard<std::mutex> g(m_textLock);
  return m_rtspUrl;
}

// Taken from the base's connection fields. PTZ and I/O calls use the login stored by SetControl
// instead, so the two may name different ports or users.
CSanyoDevice::Login CSanyoDevice::StreamLogin() { return {m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword}; }

CSanyoDevice::Login CSanyoDevice::ControlLogin() {
  std::lock_guard<std::mutex> g(m_textLock);
  return m_control;
}

// Null pointers are stored as empty strings, since a std::string must not be built from null. PTZ
// and I/O set-up both write this one login, so the later call decides what ControlLogin returns.
void CSanyoDevice::SetControl(char* address, int port, char* user, char* password) {
  std::lock_guard<std::mutex> g(m_textLock);
  m_control = {address ? address : "", port, user ? user : "", password ? password : ""};
}

// The answer's sent flag turns true only when the connection stood and the request went out.
// Callers use it to tell a camera that was not reached from one that answered with a bad status or
// not at all.
rtsp_cgi::CgiAnswer CSanyoDevice::Request(const Login& to, const std::string& line, bool cookie,
                                          size_t replySize, int waitMs) {
  std::string text = line;
  // The request line comes without a line end, so the added headers begin with one. With no cookie
  // fetched yet, the Cookie header still goes out, with an empty value.
  if (cookie) text += "\r\nConnection: Keep-Alive\r\nCookie: " + Cookie();
  rtsp_cgi::CgiAnswer a;
  CSockHelper sock(ExchangeSockets());
  std::vector<char> host(to.address.begin(), to.address.end());
  // Connect gets a writable, NUL-terminated buffer of at least 64 bytes: a 13-character address is
  // padded to 64, an 80-character one takes 81.
  host.resize(std::max<size_t>(host.size() + 1, 64), '\0');
  if (!sock.Connect(host.data(), to.port, to.user.c_str(), to.password.c_str())) return a;
  if (!sock.SendHttpRequest(text.c_str(), 1)) return a;
  a.sent = true;
  // The reply is cut at replySize - 1 bytes, so 1024 keeps at most 1023. replySize must be at
  // least 1, or that subtraction below would wrap around.
  std::vector<char> buffer(replySize);
  unsigned received = 0;
  sock.GetHttpResponse(&received, &a.status, buffer.data(), static_cast<unsigned>(buffer.size()), waitMs);
  sock.CloseSocket();
  // The bytes as received: the poll answer holds binary states, NUL among them.
  a.reply.assign(buffer.data(), std::min<size_t>(received, buffer.size() - 1));
  return a;
}

// True means the page answered 200, not that it held a cookie. Unless a valid new cookie is found,
// the stored one stays in use.
bool CSanyoDevice::FetchCookie(const Login& to) {
  const rtsp_cgi::CgiAnswer a = Request(to, "GET /cgi-bin/lang.cgi HTTP/1.1", false, 12000, kReplyWaitMs);
  if (!a.sent || a.status != 200) return false;
  const SessionCookie cookie = ParseSessionCookie(a.reply);
  if (cookie.state == SessionCookie::State::kFound) {
    std::lock_guard<std::mutex> g(m_textLock);
    m_cookie = cookie.text;
  } else if (cookie.state == SessionCookie::State::kRefused) {
    NETDEV_LOGW("sanyo: %s gave a session cookie that is not 40 printable characters; it is not sent",
                to.address.c_str());
  }
  return true;
}

// The exchange uses the flag up: the first identification after a failed fetch skips the language
// page, and a later one asks for it again if the cookie is still empty.
std::optional<Identity> CSanyoDevice::Identify(const Login& to) {
  // Within a Connect whose cookie request the camera just refused (or never took), asking again at
  // once only adds a connection to the round a failing camera gets: every round would make five.
  if (!m_cookieRefusedInConnect.exchange(false) && Cookie().empty()) FetchCookie(to);
  const std::string line = "GET /cgi-bin/cam_set.cgi?status=1 HTTP/1.1";
  rtsp_cgi::CgiAnswer a = Request(to, line, true, 524288, kReplyWaitMs);
  // The fallback login serves this one request and is not stored; later requests go out with the
  // login their caller holds.
  if (a.sent && a.status == 401)
    a = Request({to.address, to.port, m_fallback.user, m_fallback.password}, line, true, 524288,
                kReplyWaitMs);
  if (!a.sent || a.status != 200) return std::nullopt;
  return IdentifyModelPage(a.reply);
}

// ---------------------------------------------------------------------------------------------
// Identification, discovery, connection

HRESULT CSanyoDevice::CheckIPCamModel(char* address, int port, char* user, char* password, char* model) {
  const auto id = Identify({address ? address : "", port, user ? user : "", password ? password : ""});
  if (!id) return E_FAIL;
  // A page that tells no class leaves the class found earlier in place.
  if (id->modelClass) m_modelClass = *id->modelClass;
  // Writes up to 64 bytes, so the caller's buffer must have that much room; the PTZ and I/O
  // set-ups pass exactly 64.
  if (model) std::snprintf(model, 64, "SANYO - %s", id->model.c_str());
  return S_OK;
}

HRESULT CSanyoDevice::SearchIPCam(int, int* count) {
  ClearSearchedDevInfo();
  platform::DatagramSocket sender, receiver;
  // The reply port is bound before the request goes, so a quick camera's reply is not lost.
  if (sender.Open() && receiver.Open() && sender.SetBroadcast() &&
      receiver.Bind(in_addr{htonl(INADDR_ANY)}, kDiscoveryReplyPort, true) &&
      ExchangeSockets()->Add(receiver.Fd())) {
    const auto request = DiscoveryRequest();
    sender.SendTo(platform::Ipv4Address(in_addr{htonl(INADDR_BROADCAST)}, kDiscoveryPort), request.data(),
                  request.size());
    // One limit for the whole search: a camera that keeps answering cannot hold it open.
    const platform::Deadline deadline = platform::Deadline::After(kSearchWaitMs);
    for (;;) {
      // One byte more than a reply may have, so a longer datagram is seen as such.
      uint8_t buffer[kDiscoveryBytes + 1];
      const platform::Datagram got = receiver.ReceiveFrom(buffer, sizeof buffer, deadline);
      // The way out of the loop: a receive that is not Ok, as when the deadline has passed.
      // Malformed datagrams only skip to the next receive, under the same deadline.
      if (!got.Ok()) break;
      const auto entry = ParseDiscoveryReply(std::span<const uint8_t>(buffer, got.count));
      if (!entry) continue;
      char address[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &got.from.sin_addr, address, sizeof address);
      char model[64];
      std::snprintf(model, sizeof model, "SANYO - %s", entry->model.c_str());
      AddSearcheDevInfo(model, address, entry->httpPort);
    }
    // Add comes last in the condition above, so this point is reached only with the socket
    // registered. It must be taken out before the receiver goes out of scope.
    ExchangeSockets()->Remove(receiver.Fd());
  }
  if (count) *count = GetSearchedDevCounts();
  return S_OK;
}

HRESULT CSanyoDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user,
                              char* password, int streamNumber, CODEC_TYPE codec, char* model) {
  // The cookie request is part of the Connect: a Disconnect meanwhile cuts it and the Connect fails.
  netdev::ConnectInFlight inFlight(*this);
  // Without a user name both default values are used and a password passed in is ignored; with a
  // user name, a null password counts as empty.
  const bool defaults = !user || !*user;
  const bool fetched = FetchCookie({address ? address : "", port, defaults ? m_szDefaultUser : user,
                                    defaults ? m_szDefaultPassword : (password ? password : "")});
  m_cookieRefusedInConnect = !fetched;
  if (inFlight.Cut()) {
    m_cookieRefusedInConnect = false;
    return E_FAIL;
  }
  // Without a model text, the class and stream index from an earlier call stay as they are.
  if (model) {
    m_modelClass = ModelClassOfText(model);
    if (const auto index = StreamIndexOfText(model)) m_streamIndex = *index;
  }
  const HRESULT hr = CRtspDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber,
                                          codec, model);
  // The base's Connect may have returned without identifying the camera. A flag left set would
  // make a later, unrelated identification skip its cookie request.
  m_cookieRefusedInConnect = false;
  return hr;
}

// ---------------------------------------------------------------------------------------------
// Stream settings and set-up

HRESULT CSanyoDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  // Null pointers are the only failure reported. A page that does not arrive leaves the codec and
  // size as they came in, and the result is still S_OK.
  if (!video || !audio) return E_POINTER;
  // Frame interval and audio format are set before any request, so the early returns below leave
  // them filled in.
  netdev_detail::StoreRelaxed(video->vih.AvgTimePerFrame, kFrameInterval);
  netdev::SetAudioFormat(audio, CODEC_AUDIO_G711U, kALaw);
  const int modelClass = m_modelClass;
  const Login login = StreamLogin();
  if (modelClass == 1 || modelClass == 2) {
    const rtsp_cgi::CgiAnswer a = Request(login, "GET /cgi-bin/net.cgi HTTP/1.1", true, 102400, kPageWaitMs);
    if (!a.sent) return S_OK;
    if (a.status == 200)
      if (const auto port = RtspPortOfPage(a.reply)) m_nRtspPort = *port;
    {
      // The reset and the refill share one lock, so BuildStreamUrl cannot pick a name from a
      // half-read list.
      std::lock_guard<std::mutex> g(m_textLock);
      m_names.count = 0;
      ReadStreamNames(a.reply, modelClass, &m_names);
      m_streamCount = m_names.count;
    }
    // Class 2 needs no codec page: it has the stream index fixed at 0, and its codec follows the
    // model text, MJPEG if that contains "JPEG", else H.264.
    if (modelClass == 2) {
      m_streamIndex = 0;
      StoreVideoCodec(*video, Has(HostModelText().c_str(), "JPEG") ? CODEC_MJPEG : CODEC_H264);
      return S_OK;
    }
    const rtsp_cgi::CgiAnswer b =
        Request(login, "GET /cgi-bin/codec_stream.cgi HTTP/1.1", true, 102400, kPageWaitMs);
    if (b.status != 200) return S_OK;
    const PictureFormat f = ReadCodecStreamPage(b.reply, m_streamIndex);
    if (f.codec) StoreVideoCodec(*video, *f.codec);
    // Width and height are stored only as a pair, so one value missing on the page never mixes
    // with an old one.
    if (f.width && f.height) StoreVideoSize(*video, *f.width, *f.height);
    return S_OK;
  }
  const std::string model = HostModelText();
  if (model.empty()) return S_OK;
  if (Has(model.c_str(), "VA-82LAN")) {
    if (Has(model.c_str(), "VA-80LAN")) return S_OK;
    // These pages too carry the cookie: the cameras refuse CGI requests without their session.
    const rtsp_cgi::CgiAnswer a =
        Request(login, "GET /cgi-bin/record_set.cgi HTTP/1.1", true, 12000, kReplyWaitMs);
    const PictureFormat f = ReadRecordSetPage(a.reply);
    if (f.width && f.height) StoreVideoSize(*video, *f.width, *f.height);
    netdev::SetAudioFormat(audio, static_cast<CODEC_TYPE>(0xE00), kRecordPcm);
    return S_OK;
  }
  const rtsp_cgi::CgiAnswer a =
      Request(login, "GET /cgi-bin/codec_stream.cgi?h264_protocol=1 HTTP/1.1", true, 10000, kReplyWaitMs);
  if (a.status != 200) return S_OK;
  const H264ProtocolPage p = ReadH264ProtocolPage(a.reply, video->codec, m_udp != 0);
  if (p.keyFound) {
    if (p.width && p.height) StoreVideoSize(*video, *p.width, *p.height);
    // The HTTP port is the default, and the unicast port replaces it only if m_udp was already set
    // when this call began. m_udp is updated last, so the page parser and the port choice work
    // from the same earlier value.
    StoreVideoPort(*video, static_cast<int32_t>(m_nHttpPort));
    if (m_udp && p.unicastPort) StoreVideoPort(*video, static_cast<int32_t>(*p.unicastPort));
    if (p.udp) m_udp = *p.udp ? 1 : 0;
  }
  netdev::SetAudioFormat(audio, CODEC_AUDIO_G711U, kALaw8);
  return S_OK;
}

// Takes m_textLock, which is not recursive, so no caller may hold it. The codec in m_VideoParams
// selects the H.264 or JPEG name list, and m_streamIndex must lie within it. m_rtspUrl keeps the
// text built here, while the caller gets a copy bounded by size.
void CSanyoDevice::BuildStreamUrl(char* url, size_t size) {
  std::lock_guard<std::mutex> g(m_textLock);
  const size_t index = static_cast<size_t>(m_streamIndex.load());
  const std::string& name = m_VideoParams.codec == CODEC_H264 ? m_names.h264[index] : m_names.jpeg[index];
  char text[512];
  std::snprintf(text, sizeof text, "rtsp://%s:%d/%s", m_szIPAddr, m_nRtspPort, name.c_str());
  m_rtspUrl = text;
  platform::CopyText(url, size, m_rtspUrl);
}

HRESULT CSanyoDevice::AfterConnect() {
  _tagVideoParams* video = GetVideoParams();
  const int modelClass = m_modelClass;
  if (modelClass == 0 || video->codec == CODEC_MJPEG) {
    // BeforeVideoStreaming asks for a picture only when the codec is MJPEG, so an MPEG-4 setting
    // on a class 0 camera would leave the picture threads waiting for nothing.
    if (modelClass == 0 && video->codec == CODEC_MPEG4) StoreVideoCodec(*video, CODEC_MJPEG);
    m_bStreamByThreads = 1;
    m_dwStreamThreadType = 1;
    // The result is not checked: if the fetch fails, the picture requests go on with the cookie
    // already stored.
    FetchCookie(StreamLogin());
    return S_OK;
  }
  if (!m_rtsp.HasClient()) return E_FAIL;
  m_dwStreamThreadType = 0;
  m_bStreamByThreads = 0;
  {
    // Failures counted on an earlier stream must not bring the codec switch forward on this one.
    // The lock is released before BuildStreamUrl takes m_textLock.
    std::lock_guard<std::mutex> g(m_reopenLock);
    m_rtspFailures = 0;
  }
  char url[256] = "";
  BuildStreamUrl(url, sizeof url);
  OpenClient(url, m_config.openTransport);
  // Without extra data from the client the length is set to 0, so data from an earlier stream is
  // not taken for this one's.
  if (!m_rtsp.KeepExtraData(video)) StoreVideoExtraDataLen(*video, 0);
  return S_OK;
}

void CSanyoDevice::OnRtspStatus(int code) {
  if (code != 96 && code != 82) {
    CRtspDevice::OnRtspStatus(code);
    return;
  }
  std::lock_guard<std::mutex> g(m_reopenLock);
  // The old value is compared: calls that find 0, 1 or 2 return, and the one that finds 3 goes on.
  // Other status codes leave the count alone; it returns to 0 in AfterConnect and after the switch
  // below.
  if (m_rtspFailures++ < 3) return;
  // The fourth failure in a row: the codec is chosen again from the model and the URL follows it.
  const CODEC_TYPE now = m_VideoParams.codec;
  const std::string model = HostModelText();
  // A codec named in the model text wins, JPEG before H.264. Otherwise the codec alternates: MJPEG
  // becomes H.264, and anything else becomes MJPEG.
  const CODEC_TYPE next = Has(model.c_str(), "JPEG")    ? CODEC_MJPEG
                          : Has(model.c_str(), "H.264") ? CODEC_H264
                          : now == CODEC_MJPEG          ? CODEC_H264
                                                        : CODEC_MJPEG;
  // Must come before BuildStreamUrl, which reads this codec to choose the name list; otherwise the
  // new URL would still name the old stream.
  StoreVideoCodec(m_VideoParams, next);
  char url[256] = "";
  BuildStreamUrl(url, sizeof url);
  // The new URL is handed over only while a client exists; without one, just the codec and the
  // stored URL change.
  if (IRTSPClient* client = m_rtsp.Get()) client->SetURL(url);
  m_rtspFailures = 0;
}

// ---------------------------------------------------------------------------------------------
// Pictures, one per connection

int CSanyoDevice::BeforeVideoStreaming(SOCKET& video) {
  const CODEC_TYPE codec = m_VideoParams.codec;
  // H.264 over HTTP comes as the cameras' own program stream, over UDP unicast not on this
  // connection at all: neither is read by this driver.
  if (codec == CODEC_H264) return NETDEV_STATUS_CREATE_FAILED;
  // For other codecs nothing is sent on the connection.
  if (codec != CODEC_MJPEG) return NETDEV_STATUS_OK;
  // This goes straight to the socket, not through Request, so the text carries its own
  // Authorization header and the blank line that ends the headers.
  const std::string text =
      std::string("GET /liveimg.cgi HTTP/1.1\r\nConnection: Keep-Alive\r\nAuthorization: Basic ") +
      m_szBase64Auth + "\r\nCookie: " + Cookie() + "\r\n\r\n";
  if (SockSend(video, text.c_str(), static_cast<unsigned>(text.size())) != static_cast<int>(text.size()))
    return NETDEV_STATUS_CONNECT_FAILED;
  return NETDEV_STATUS_OK;
}

int CSanyoDevice::StreamingVideoData(SOCKET& video) { return ReadLivePicture(video); }

int CSanyoDevice::ReadLivePicture(int video) {
  const int receiveBuffer = 262144;
  platform::SetReceiveBuffer(video, receiveBuffer);
  const auto& bmi = m_VideoParams.vih.bmiHeader;
  // Reserved once, at one and a half bytes per pixel: 640 x 480 gives 460800 bytes. The first
  // factor is 64-bit so that the product cannot overflow an int, and a dimension of zero or less
  // counts as 0.
  if (!m_picture.Allocated())
    m_picture.Reserve(int64_t{bmi.biWidth > 0 ? bmi.biWidth : 0} * (bmi.biHeight > 0 ? bmi.biHeight : 0) * 3 /
                      2);
  if (m_bTerminate) return NETDEV_STATUS_OK;
  stream_readers::CContentWindowReader reader(video);
  int64_t length = 0;
  // A read that fails while the object is terminating is reported as OK, so a requested stop does
  // not look like a camera failure.
  if (const int code = reader.NextPicture(m_picture, &length, kPictureWaitMs))
    return m_bTerminate ? NETDEV_STATUS_OK : code;
  int width = 320, height = 240, segment = 0;
  const std::span<const uint8_t> picture(m_picture.Data(), static_cast<size_t>(length));
  // A picture that is no JPEG is a failure like a short read: the base pauses before it asks
  // again, where an answer of 0 would open the next connection at once, hundreds a second.
  if (netdev::GetJpegImageSize(picture, &segment, &width, &height) != 0) return NETDEV_STATUS_NO_DATA;
  const REFERENCE_TIME interval = netdev_detail::LoadRelaxed(m_VideoParams.vih.AvgTimePerFrame);
  // Each JPEG decodes on its own, hence FRAME_I. An interval of 0 or less would break the division
  // and gives 30 instead. Width and height come from the picture itself, not from the stream
  // settings.
  DeliverData(CODEC_MJPEG, FRAME_I, static_cast<LONG>(length),
              interval > 0 ? static_cast<int>(10000000 / interval) : 30, width, height,
              reinterpret_cast<char*>(m_picture.Data()));
  // The camera ends the answer after one picture: the base opens the next connection.
  return NETDEV_STATUS_OK;
}

// ---------------------------------------------------------------------------------------------
// PTZ

HRESULT CSanyoDevice::InitPTZCtrl(int, char* address, int port, char* user, char* password,
                                  _tagPTZINFO* info) {
  SetControl(address, port, user, password);
  const Login control = ControlLogin();
  // The result is ignored because the identification below decides; it asks for the cookie again
  // if none is stored.
  FetchCookie(control);
  char model[64] = "";
  // This return comes before Stop, so after a failed set-up an earlier worker keeps running with
  // its own login, although m_control already holds the new one.
  if (CheckIPCamModel(address, port, user, password, model) != S_OK) return E_FAIL;
  // A second set-up replaces the first one's threads before the new login is handed to them.
  m_ptz.Stop();
  platform::CopyText(m_ptzModel, sizeof m_ptzModel, model);
  netdev::WritePtzInfo(kPtz, m_ptzModel, info);
  // The login is captured by value, so a later InitDioCtrl that replaces m_control does not
  // redirect PTZ commands already set up.
  m_ptz.SetSender([this, control](const std::string& line, int) {
    // The camera's answer is not waited for long: a request that went out counts as sent.
    return Request(control, line, true, 1024, kPtzWaitMs).sent ? 200 : 0;
  });
  generic::CgiPtzWorker::Target target;
  target.address = control.address;
  target.port = control.port;
  target.user = control.user;
  target.password = control.password;
  m_ptz.Start(target);
  return S_OK;
}

void CSanyoDevice::Post(int type, int value) { m_ptz.PostAlways(MessageCode(type, value), value); }

// Returns 1 with a request line in *out, or 0 when there is nothing to send. PanLeft arrives as
// action 104 and, at the initial speeds, gives cmd=4&p_speed=5&t_speed=5. GotoPreset(0) arrives as
// action 7 with parameter 1, which is kind 6 and gives ope=11&execution=1.
int CSanyoDevice::BuildPtz(unsigned action, int stop, std::string* out, int parameter) {
  const long long t = MillisecondsSince1970();
  char line[192];
  if (action >= kMoveBase) {
    // The speeds are read when the line is built, not when the move is posted, so a move still in
    // the queue goes out with the latest setting.
    const int command = static_cast<int>(action - kMoveBase);
    const bool zoom = command == 9 || command == 10;
    // Zoom stops with command 11, pan and tilt with 12. The stop request arrives with the action
    // of the last move, which is how the right one is chosen.
    if (stop)
      std::snprintf(line, sizeof line, "GET /cgi-bin/opecmd.cgi?ope=51&cmd=%d&%lld HTTP/1.1", zoom ? 11 : 12,
                    t);
    else if (zoom)
      std::snprintf(line, sizeof line, "GET /cgi-bin/opecmd.cgi?ope=51&cmd=%d&z_speed=%d&%lld HTTP/1.1",
                    command, 4, t);
    else
      std::snprintf(line, sizeof line,
                    "GET /cgi-bin/opecmd.cgi?ope=51&cmd=%d&p_speed=%d&t_speed=%d&%lld HTTP/1.1", command,
                    m_panSpeed.load(), m_tiltSpeed.load(), t);
    *out = line;
    return 1;
  }
  // Only moves have a stop.
  if (stop) return 0;
  // Iris, focus, autopan, reset, set preset, go to preset: each kind's operation and value key.
  struct Operation {
    int ope;
    const char* key;  // nullptr: the request carries no value
  };
  static constexpr Operation kOperations[] = {{50, "action"}, {49, "action"},      {7, "action"},
                                              {36, nullptr},  {8, "registration"}, {11, "execution"}};
  const unsigned kind = action - 1;  // MessageCode(type, value) is type + 1 for these
  // The subtraction is unsigned, so action 0 wraps to a huge number and is turned away by the
  // upper bound.
  if (kind < 1 || kind > 6) return 0;
  const Operation& o = kOperations[kind - 1];
  // Set preset with parameter 1 gives "registration=1&"; reset has no key, so its operation number
  // is followed directly by the time.
  std::string value = o.key ? std::string(o.key) + "=" + std::to_string(parameter) + "&" : "";
  std::snprintf(line, sizeof line, "GET /cgi-bin/opecmd.cgi?ope=%d&%s%lld HTTP/1.1", o.ope, value.c_str(), t);
  *out = line;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Digital I/O

HRESULT CSanyoDevice::InitDioCtrl(char* address, int port, char* user, char* password, char*) {
  SetControl(address, port, user, password);
  FetchCookie(ControlLogin());
  char model[64] = "";
  // The result is not looked at, so the set-up succeeds even if the camera is not recognised. The
  // call still matters because it may update m_modelClass.
  CheckIPCamModel(address, port, user, password, model);
  return S_OK;
}

HRESULT CSanyoDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  if (!inputs || !outputs) return E_POINTER;
  *inputs = 2;
  *outputs = 2;
  return S_OK;
}

int CSanyoDevice::PollIoState() {
  const rtsp_cgi::CgiAnswer a =
      Request(ControlLogin(), "GET /liveimg.cgi?pol=1 HTTP/1.1", true, 1024, kReplyWaitMs);
  // A failed poll leaves m_io untouched. The lock is taken only after the answer is in, so a slow
  // camera does not block other readers of the stored states.
  if (a.status != 200) return E_FAIL;
  std::lock_guard<std::mutex> g(m_ioLock);
  ApplyPollAnswer(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(a.reply.data()), a.reply.size()),
                  &m_io);
  return 0;
}

HRESULT CSanyoDevice::StoredIoState(bool input, int port, int* state) {
  if (!state) return E_POINTER;
  // Checked before the poll, so a bad index costs no request and never reaches the arrays.
  if (port < 0 || port > (input ? 7 : 1)) return E_INVALIDARG;
  PollIoState();
  // Taken only now because PollIoState locks the same non-recursive mutex. If another thread's
  // poll finishes in between, its newer state is returned.
  std::lock_guard<std::mutex> g(m_ioLock);
  *state = input ? m_io.inputs[static_cast<size_t>(port)] : m_io.outputs[static_cast<size_t>(port)];
  return S_OK;
}

HRESULT CSanyoDevice::SetAlarmInterval(ULONG interval) {
  const Login control = ControlLogin();
  // The interval is in milliseconds: 999 gives 11, 1000 gives 0.
  const int code = interval < 1000 ? 11 : 0;
  for (int n = 1; n <= 8; ++n) {
    char line[128];
    std::snprintf(line, sizeof line, "GET /cgi-bin/alarm_set.cgi?alarm_in_duration%d=%d HTTP/1.1", n, code);
    // A failed request does not stop the loop, so the remaining inputs are still set. With a
    // camera that does not answer, the eight reply waits of 3 seconds can add up to about 24.
    Request(control, line, false, 1024, kReplyWaitMs);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Lifetime

void CSanyoDevice::RequestObjectStop() {
  m_ptz.RequestStop();
  CRtspDevice::RequestObjectStop();
}

void CSanyoDevice::StopObjectThreads() {
  // The worker's threads call BuildPtz and Request on this object, so they have to end before it
  // is torn down.
  m_ptz.Stop();
  CRtspDevice::StopObjectThreads();
}

}  // namespace sanyo
