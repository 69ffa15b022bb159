/*
 * Drives a recorder as a network camera: CGI queries find its ports, and RTSP clients and an event
 * client bring in pictures, sound and events. Connect makes the queries, fills the profile list
 * and lets MakeClients start what is missing; a watchdog on the object's window repeats the
 * queries when frames stop and replaces clients. m_clientLock guards the clients, their URLs, the
 * endpoint and m_stopping, and m_profileLock the profiles. Clients are released outside the lock,
 * because a release waits for threads that may call back into the object. The address search runs
 * apart from this, with several workers taking from one list.
 */
#include "dvr_cam_device.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <set>

#include <curl/curl.h>

#include "cgi_client.h"
#include "common/audio_format.h"
#include "driver_log.h"
#include "korvel_text.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace dvr {

namespace {

constexpr UINT_PTR kWatchdogTimer = 1;
constexpr uint32_t kAudioReadyWaitMs = 3000;
constexpr CODEC_TYPE kAudioCodec = CODEC_AUDIO_G711U_ALT;

// Also held while the first object loads the settings and starts libcurl, so a second constructor
// cannot run ahead of them.
std::mutex g_processLock;  // the live object count and the seams below
int g_liveObjects = 0;
// Atomic because StartWatchdog and MakeClients read these periods without the process lock.
std::atomic<UINT> g_watchdogMs{CDvrCamDevice::kWatchdogMs};
std::atomic<uint32_t> g_eventRetryMs{5000};
// When empty, the search asks the system for its addresses.
CDvrCamDevice::AddressTable g_addressTable;
std::function<std::vector<std::string>()> g_candidates;

// Empty means the interfaces could not be listed, which the search reports as a failure; a list
// without entries is a valid answer.
std::optional<std::vector<std::string>> SystemAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    DVR_LOG(-1, 1, "GetIpAddrTable fails with error %d.", errno);
    return std::nullopt;
  }
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text)) out.push_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

std::string Scheme(bool https) { return https ? "https://" : "http://"; }

}  // namespace

// ---- pure helpers ----

void ChannelAndStream(const std::string& profile, int* channel, int* stream) {
  *channel = ReadIntAfter(profile, "Channel").value_or(1);
  *stream = ReadIntAfter(profile, "Video Stream").value_or(1);
}

// User and password are percent-encoded so that a '@' or ':' inside them is not read as a URL
// separator. Without a user the password is left out as well.
std::string RtspBaseUrl(const std::string& host, int port, const std::string& user, const std::string& password) {
  std::string url = "rtsp://";
  if (!user.empty()) {
    url += platform::PercentEncode(user);
    if (!password.empty()) url += ":" + platform::PercentEncode(password);
    url += "@";
  }
  return url + host + ":" + std::to_string(port) + "/";
}

// Cameras of type 3 count channels from 0 and carry a suffix. Channel 2, stream 1 gives
// "Live1_Stream1_Right.264" with urlChannel 1; any other type gives "Live2_Stream1.264" with
// urlChannel 2. The caller needs urlChannel for the matching audio URL.
std::string VideoUrl(const std::string& base, int channel, int stream, int cameraType, int* urlChannel) {
  if (cameraType == 3) {
    *urlChannel = channel - 1;
    return base + "Live" + std::to_string(channel - 1) + "_Stream" + std::to_string(stream) + "_Right.264";
  }
  *urlChannel = channel;
  return base + "Live" + std::to_string(channel) + "_Stream" + std::to_string(stream) + ".264";
}

std::vector<std::string> SearchCandidates(const std::vector<std::string>& localAddresses) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& a : localAddresses) {
    if (a.size() < 8 || ::strncasecmp(a.c_str(), "192.168.", 8) != 0) continue;
    int third, fourth;
    char tail;
    // The extra %c catches trailing text: a clean address converts two fields, one with something
    // behind it converts three and is skipped.
    if (std::sscanf(a.c_str(), "192.168.%d.%d%c", &third, &fourth, &tail) != 2) continue;
    if (third < 0 || third > 255) continue;
    for (int last = 1; last <= 255; ++last) {
      std::string c = "192.168." + std::to_string(third) + "." + std::to_string(last);
      // Two interfaces in the same subnet would otherwise have every address probed twice.
      if (seen.insert(c).second) out.push_back(std::move(c));
    }
  }
  return out;
}

// ---- construction ----

CDvrCamDevice::CDvrCamDevice() : netdev::CDriverDevice("KorvelCam", "", "", 0) {
  AddModelToSupportedList("IPCam");
  std::lock_guard<std::mutex> g(g_processLock);
  // The settings and libcurl are set up once for all objects, before the first of them can make a
  // query.
  if (g_liveObjects++ == 0) {
    LoadDriverSettings(GetApplicationPath());
    curl_global_init(CURL_GLOBAL_ALL);
  }
}

CDvrCamDevice::~CDvrCamDevice() {
  // The threads must end first, since they use this object's members and libcurl, which the last
  // object shuts down below.
  StopObjectThreads();
  std::lock_guard<std::mutex> g(g_processLock);
  if (--g_liveObjects == 0) curl_global_cleanup();
}

HRESULT CDvrCamDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  // The cast picks the base whose interface was asked for; a plain this could hand out the wrong
  // vtable.
  if (iid == IID_IQVNetDevStreamProfile) return CUnknown::GetInterface(static_cast<IQVNetDevStreamProfile*>(this), out);
  if (iid == IID_IQVNetDevExtDataCallback) return CUnknown::GetInterface(static_cast<IQVNetDevExtDataCallback*>(this), out);
  return CNetDevice::NonDelegatingQueryInterface(iid, out);
}

HRESULT CDvrCamDevice::SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) {
  SetHostExtDataCallback(callback);
  return 0;
}

// ---- CGI ----

int CDvrCamDevice::Cgi(const std::string& url, const std::string& user, const std::string& password, std::string* reply,
                       int cameraId) {
  CgiRequest request{url, user, password, true, cameraId};
  // Using the device's socket set lets Disconnect cut a query short instead of waiting for its
  // time-out.
  return HttpGetCgi(request, reply, ExchangeSockets(), Settings().caFile);
}

// Tries HTTP and then HTTPS on the same port, or HTTPS alone when httpsOnly is set. viaHttps tells
// the caller which one answered, so that its next query can skip the plain attempt.
int CDvrCamDevice::ServerQuery(const Endpoint& e, const char* path, bool httpsOnly, bool* viaHttps, std::string* reply) {
  const std::string rest = e.address + ":" + std::to_string(e.port) + path;
  *viaHttps = false;
  if (!httpsOnly && Cgi(Scheme(false) + rest, e.user, e.password, reply, e.cameraId)) return 1;
  if (Cgi(Scheme(true) + rest, e.user, e.password, reply, e.cameraId)) {
    *viaHttps = true;
    return 1;
  }
  return 0;
}

int CDvrCamDevice::EventServerQuery(const Endpoint& e, bool httpsOnly, bool* viaHttps, std::string* reply) {
  return ServerQuery(e, "/RSetCGINetwork.cgi?Action=Get&GetEventNotificationServerInfo=", httpsOnly, viaHttps, reply);
}

int CDvrCamDevice::RtspServerQuery(const Endpoint& e, bool httpsOnly, bool* viaHttps, std::string* reply) {
  return ServerQuery(e, "/WebConfig/RSetCGINetwork.cgi?Action=Get&GetRTSPServerInfo=", httpsOnly, viaHttps, reply);
}

// The return value says whether the camera answered, not whether it is a smart one. smart is
// written only after an answer, so the caller must initialise it.
int CDvrCamDevice::QueryIsSmartCam(const std::string& address, int port, bool https, bool* smart) {
  DVR_LOG(-1, 1, "%s : IsSmartCam", address.c_str());
  std::string reply;
  const std::string url = Scheme(https) + address + ":" + std::to_string(port) + "/RSetCGIGeneral.cgi?Action=Get&IsSmartCam=";
  if (!Cgi(url, "", "", &reply, -1)) return 0;
  if (smart) *smart = reply == "1";
  return 1;
}

// Returning 1 means that a reply came; count can still be empty if the reply held no number.
int CDvrCamDevice::QueryCameraCount(const std::string& address, int port, const std::string& user,
                                    const std::string& password, std::optional<int>* count) {
  DVR_LOG(-1, 1, "%s : GetCameraCount", address.c_str());
  std::string reply;
  const std::string url = "http://" + address + ":" + std::to_string(port) +
                          "/WebConfig/RSetCGIGeneral.cgi?Action=Get&GetCameraCount=";
  if (!Cgi(url, user, password, &reply, -1)) return 0;
  *count = ParseCameraCount(reply);
  return 1;
}

// Types arrive by channel and are matched to profiles by name: index 0 belongs to "Video Stream 1"
// and "Video Stream 2", index 2 to "Channel3 Video Stream 1" and 2. Names not in the list are
// passed over, so the list must be filled beforehand.
int CDvrCamDevice::QueryCameraTypes(const std::string& address, int port, const std::string& user,
                                    const std::string& password, int count) {
  DVR_LOG(-1, 1, "%s : GetCameraType", address.c_str());
  std::string reply;
  const std::string url = "http://" + address + ":" + std::to_string(port) +
                          "/WebConfig/RSetCGICamera.cgi?Action=Get&CameraType=";
  if (!Cgi(url, user, password, &reply, -1)) return 0;
  const std::vector<int> types = ParseCameraTypes(reply, count);
  // Taken only after the exchange, so that profile readers do not wait for the network.
  std::lock_guard<std::mutex> g(m_profileLock);
  for (size_t index = 0; index < types.size(); ++index) {
    for (int stream = 1; stream <= 2; ++stream) {
      const std::string name = index == 0 ? "Video Stream " + std::to_string(stream)
                                          : "Channel" + std::to_string(index + 1) + " Video Stream " + std::to_string(stream);
      for (Profile& p : m_ListProfile)
        if (p.name == name) p.cameraType = types[index];
    }
  }
  return 1;
}

// ---- identification ----

HRESULT CDvrCamDevice::CheckIPCamModel(char* ipAddress, int port, char* /*user*/, char* /*password*/, char* model) {
  const std::string address = ipAddress ? ipAddress : "";
  // Any answer identifies the camera, whatever its content, which is why no result is asked for.
  const bool answered = QueryIsSmartCam(address, port, false, nullptr) || QueryIsSmartCam(address, port, true, nullptr);
  NoteCameraAnswer(answered);
  if (!answered) return 1;
  // The caller's buffer must hold at least 6 bytes.
  if (model) std::strcpy(model, "IPCam");
  return 0;
}

HRESULT CDvrCamDevice::GetIPCamModel(char* ipAddress, int port, char* user, char* password, char* model, char* extra) {
  if (extra) extra[0] = '\0';
  return CheckIPCamModel(ipAddress, port, user, password, model);
}

HRESULT CDvrCamDevice::GetIPCamModelFromSearchEx(int index, char* model, char* address, int* port, char* extra) {
  if (extra) extra[0] = '\0';
  return GetIPCamModelFromSearch(index, model, address, port);
}

// ---- source control ----

HRESULT CDvrCamDevice::QueryStreamMode(int, int* driverMode) {
  if (driverMode) *driverMode = 1;
  return S_OK;
}

HRESULT CDvrCamDevice::SetRTSPCommand(char* text) {
  std::lock_guard<std::mutex> g(m_profileLock);
  // Reads at most 128 characters, so text without a terminator is not followed further. Null
  // selects the first stream.
  m_szCurProfile = text ? std::string(text, ::strnlen(text, 128)) : "Video Stream 1";
  return 0;
}

// The sizes are fixed by profile and not measured from the stream: 640x368 for the second stream,
// 320x240 otherwise. The sink gets the same size as the host.
HRESULT CDvrCamDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  bool second;
  {
    std::lock_guard<std::mutex> g(m_profileLock);
    second = ::strcasecmp(m_szCurProfile.c_str(), "Video Stream 2") == 0;
  }
  const int width = second ? 640 : 320, height = second ? 368 : 240;
  StoreVideoCodec(*video, CODEC_H264);
  StoreVideoSize(*video, width, height);
  m_sink.SetSize(width, height);
  // The audio description arrives on the audio client's thread; a Disconnect meanwhile ends the wait.
  const uint32_t start = platform::GetTickCount();
  // Waits in slices of 50 ms, so that a cut is noticed soon and the total stays near 3000 ms.
  while (!m_audioReady.Wait(50)) {
    if (platform::TicksSince(start) >= kAudioReadyWaitMs || (m_inFlight && m_inFlight->Cut())) break;
  }
  // Without a description from the stream the rate falls back to 8000.
  const int rate = m_sink.SampleRate() ? m_sink.SampleRate() : 8000;
  // Tag 7 is mu-law: one byte per sample on one channel, so the bytes per second equal the sample
  // rate.
  netdev::SetAudioFormat(audio, kAudioCodec,
                         WAVEFORMATEX{.wFormatTag = 7, .nChannels = 1, .nSamplesPerSec = static_cast<DWORD>(rate),
                                      .nAvgBytesPerSec = static_cast<DWORD>(rate), .nBlockAlign = 1,
                                      .wBitsPerSample = 8, .cbSize = 0});
  return 0;
}

// After the base class has connected, the queries run in a fixed order: event port, RTSP port,
// profiles, clients. The cut state is tested between steps, so a Disconnect from another thread
// stops the sequence. A recorder that connects but leaves a query unanswered still counts as
// connected, and the watchdog goes on trying.
HRESULT CDvrCamDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                               int streamNumber, CODEC_TYPE codec, char* model) {
  netdev::ConnectInFlight inFlight(*this);
  {
    std::lock_guard<std::mutex> g(m_clientLock);
    // Left set by an earlier Disconnect; MakeClients and the watchdog would otherwise do nothing.
    m_stopping = false;
  }
  // Points to a local object and is therefore cleared right after the base call. Meanwhile
  // GetStreamProps can see through it that the attempt was cut.
  m_inFlight = &inFlight;
  HRESULT result = CNetDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
  m_inFlight = nullptr;
  // A recorder that did not answer is not connected: no query, client or watchdog may follow, or
  // they would deliver to whatever callback an earlier session left.
  if (FAILED(result)) return result;

  Endpoint e{GetIPAddr(), GetHttpPort(), GetUserNameA(), GetPassword(), GetCameraID()};
  {
    std::lock_guard<std::mutex> g(m_clientLock);
    // Kept for the watchdog, which repeats the queries with the same address and credentials.
    m_endpoint = e;
  }
  // Stays in force when the query fails or its reply names no port.
  m_nEventPort = kDefaultEventPort;
  bool eventOk = true;
  std::string reply;
  bool eventHttps = false;
  DVR_LOG(e.cameraId, 1, "GetEventServerInfo");
  // An answer without a readable port still leaves eventOk set; only a missing answer clears it.
  if (!inFlight.Cut() && EventServerQuery(e, false, &eventHttps, &reply)) {
    if (auto p = ParseEventPort(reply)) {
      m_nEventPort = *p;
      DVR_LOG(e.cameraId, 1, eventHttps ? "Event Port is %d." : "EventPort is %d", *p);
    }
  } else {
    eventOk = false;
  }
  // Starts from the default port and the login's credentials, for ParseRtspServerInfo to update
  // from the reply.
  RtspServerInfo rtsp{kDefaultRtspPort, e.user, e.password};
  DVR_LOG(e.cameraId, 1, "GetRTSPServerInfo");
  bool rtspHttps = false;
  // If the event query needed HTTPS, the plain attempt is skipped here. On failure the watchdog is
  // started all the same, so its later checks can make the clients once the recorder answers.
  if (inFlight.Cut() || !RtspServerQuery(e, eventHttps, &rtspHttps, &reply)) {
    if (!inFlight.Cut()) StartWatchdog();
    return result;
  }
  if (ParseRtspServerInfo(reply, &rtsp)) DVR_LOG(e.cameraId, 1, "RTSP Port is %d.", rtsp.port);
  if (eventOk && !inFlight.Cut()) {
    // Has to come before MakeClients, which looks up the camera type in the profile list to form
    // the URL.
    InitProfileCtrl(e.cameraId, const_cast<char*>(e.address.c_str()), e.port, const_cast<char*>(e.user.c_str()),
                    const_cast<char*>(e.password.c_str()), model);
    MakeClients(e, rtsp, m_nEventPort, &result);
  }
  if (!inFlight.Cut()) StartWatchdog();
  return result;
}

// Gives null only when no client could be created. A client whose Start failed is still returned,
// with the failure in result, and remains the caller's to release. Sink and URL are set before
// Start, which may begin delivering at once.
IMediaClient* CDvrCamDevice::NewMediaClient(int stream, const std::string& url, HRESULT* result) {
  IMediaClient* client = nullptr;
  if (FAILED(CreateRTSPClient(&client)) || !client) return nullptr;
  ++m_clientsMade;
  client->SetSink(stream, &m_relay);
  client->SetURL(url.c_str());
  const HRESULT hr = client->Start();
  if (result) *result = hr;
  return client;
}

// Fills only empty slots, so Connect and the watchdog can both call it: a running client is left
// alone, and one to be replaced must be released first.
void CDvrCamDevice::MakeClients(const Endpoint& e, const RtspServerInfo& rtsp, int eventPort, HRESULT* result) {
  const std::string base = RtspBaseUrl(e.address, rtsp.port, rtsp.user, rtsp.password);
  const std::string profile = CurrentProfile();
  int channel, stream;
  ChannelAndStream(profile, &channel, &stream);
  const int type = CameraTypeOf(profile);
  int urlChannel;
  const std::string videoUrl = VideoUrl(base, channel, stream, type, &urlChannel);
  const std::string audioUrl = base + "Live" + std::to_string(urlChannel) + ".wav";
  // The event channel counts from 0, and type 3 lies one lower still: channel 3 gives 2, or 1 for
  // type 3.
  const int channelIndex = channel - 1 - (type == 3 ? 1 : 0);
  std::shared_ptr<CKorvelDVREvent> event;
  {
  std::lock_guard<std::mutex> g(m_clientLock);
  // Tested under the lock that Disconnect takes to set it; otherwise a client could be made after
  // Disconnect had released them all.
  if (m_stopping) return;
  if (!m_pVideoClient) {
    DVR_LOG(e.cameraId, 1, "Connect to %s:%d Channel%d Stream%d.", e.address.c_str(), rtsp.port, urlChannel, stream);
    m_szVideoUrl = videoUrl;
    // A new video client starts with a full allowance of ticks before it is replaced.
    m_nStallCount = 0;
    m_pVideoClient = NewMediaClient(0, videoUrl, result);
  }
  if (IsUseAudio() && !m_pAudioClient) {
    m_szAudioUrl = audioUrl;
    // Forgets the previous client's description, so that a wait in GetStreamProps is for the new
    // one.
    m_audioReady.Reset();
    m_pAudioClient = NewMediaClient(1, audioUrl, result);
  }
  if (!m_pEventClient) {
    m_pEventClient = std::make_shared<CKorvelDVREvent>(this, ExchangeSockets(), g_eventRetryMs.load());
    m_pEventClient->StartWindow();
    // This second reference keeps the event client alive if a Disconnect takes it out of the
    // member before Start below.
    event = m_pEventClient;
  }
  }
  // The event client connects on its own window, outside the lock Disconnect takes.
  if (event) event->Start(e.cameraId, channelIndex, e.address, eventPort);
}

void CDvrCamDevice::StartWatchdog() {
  m_window.Start();
  // Taken before the timer is set, so the first tick counts only frames delivered from now on.
  m_lastSeenFrames = m_sink.DeliveredFrames();
  // A watchdog period without a picture: the stream is lost (seen at the tick after).
  SetPictureSilenceLimit(g_watchdogMs.load());
  m_window.SetTimer(kWatchdogTimer, g_watchdogMs.load(), [this] { WatchdogTick(); });
}

void CDvrCamDevice::RunWatchdogTickForTesting() {
  // The test's tick runs on the window's thread like a real one, so it cannot overlap a timer
  // tick.
  m_window.Start();
  m_window.Run([this] { WatchdogTick(); });
}

// Makes two separate checks: the silence limit decides whether the host is told, and an unchanged
// frame count decides whether the server is queried.
void CDvrCamDevice::WatchdogTick() {
  {
    std::lock_guard<std::mutex> g(m_clientLock);
    if (m_stopping) return;
  }
  const uint32_t frames = m_sink.DeliveredFrames();
  // No picture for the silence limit, whatever held them back (a stalled stream, units too big for
  // the sink's buffer): the host hears of it at every tick until pictures come again, while the
  // server check below makes the clients anew.
  if (PictureWatch().Passed()) {
    // Called without the lock, since the host may call back into this object from it.
    SentEvent(NETDEV_STATUS_NO_DATA);
    // The host may have disconnected or released the object inside the status callback.
    std::lock_guard<std::mutex> g(m_clientLock);
    if (m_stopping) return;
  }
  // Compared for equality, so a counter that wraps past its maximum does no harm.
  if (frames == m_lastSeenFrames) {
    ServerCheck();
  } else {
    m_lastSeenFrames = frames;
  }
}

// Asks the recorder for its ports again and compares them with what the clients use. Only clients
// that no longer match, or a video client that has stalled too long, are released; MakeClients
// then fills the gaps, including clients Connect could not make.
void CDvrCamDevice::ServerCheck() {
  Endpoint e;
  {
    std::lock_guard<std::mutex> g(m_clientLock);
    // Copied so that the queries below run without the lock.
    e = m_endpoint;
  }
  RtspServerInfo rtsp{kDefaultRtspPort, e.user, e.password};
  DVR_LOG(e.cameraId, 1, "Check Server");
  DVR_LOG(e.cameraId, 1, "GetRTSPServerInfo");
  std::string reply;
  bool rtspHttps = false, eventHttps = false;
  // A recorder that does not answer keeps its clients: new ones could not connect either.
  if (!RtspServerQuery(e, false, &rtspHttps, &reply)) return;
  if (ParseRtspServerInfo(reply, &rtsp)) DVR_LOG(e.cameraId, 1, "RTSP Port is %d", rtsp.port);
  if (!EventServerQuery(e, rtspHttps, &eventHttps, &reply)) return;
  const int eventPort = ParseEventPort(reply).value_or(kDefaultEventPort);
  DVR_LOG(e.cameraId, 1, "Event Port is %d", eventPort);

  const std::string base = RtspBaseUrl(e.address, rtsp.port, rtsp.user, rtsp.password);
  const std::string profile = CurrentProfile();
  int channel, stream;
  ChannelAndStream(profile, &channel, &stream);
  int urlChannel;
  const std::string videoUrl = VideoUrl(base, channel, stream, CameraTypeOf(profile), &urlChannel);
  const std::string audioUrl = base + "Live" + std::to_string(urlChannel) + ".wav";
  bool releaseVideo = false, releaseAudio = false, releaseEvent = false;
  {
    std::lock_guard<std::mutex> g(m_clientLock);
    if (m_stopping) return;
    // The URL contains port, credentials, channel and stream, so one comparison catches a change
    // in any of them.
    if (m_pVideoClient && videoUrl != m_szVideoUrl) {
      DVR_LOG(e.cameraId, 1, "RTSP URL is changed; Reconnect to %s:%d Channel%d Stream%d.", e.address.c_str(), rtsp.port,
              urlChannel, stream);
      releaseVideo = true;
    } else if (m_pVideoClient) {
      // Counted on every tick without frames, whether or not frames came in between.
      if (++m_nStallCount > 5) {
        // Reached at the sixth counted tick. Sound is made anew together with the picture.
        releaseVideo = releaseAudio = true;
        m_nStallCount = 0;
        DVR_LOG(e.cameraId, 1, "Reconnect to %s:%d Channel%d Stream%d.", e.address.c_str(), rtsp.port, urlChannel, stream);
      }
    }
    if (IsUseAudio() && m_pAudioClient && audioUrl != m_szAudioUrl) releaseAudio = true;
    // The event client is tied to its port alone; a change of stream does not touch it.
    if (m_pEventClient && m_pEventClient->Port() != eventPort) releaseEvent = true;
  }
  // Must come before MakeClients, which skips occupied slots. The lock is free in between, so
  // MakeClients tests m_stopping again.
  ReleaseClients(releaseVideo, releaseAudio, releaseEvent);
  // A tick has no caller to report a failed start to.
  HRESULT ignored = S_OK;
  MakeClients(e, rtsp, eventPort, &ignored);
  m_nEventPort = eventPort;
}

void CDvrCamDevice::ReleaseClients(bool video, bool audio, bool event) {
  IMediaClient* v = nullptr;
  IMediaClient* a = nullptr;
  std::shared_ptr<CKorvelDVREvent> ev;
  {
    std::lock_guard<std::mutex> g(m_clientLock);
    // Swapping under the lock hands each client to exactly one caller, so two threads cannot
    // release it twice.
    if (video) std::swap(v, m_pVideoClient);
    if (audio) std::swap(a, m_pAudioClient);
    if (event) ev.swap(m_pEventClient);
  }
  // Outside the lock: a release waits for the client's thread, which may be in a host callback
  // that calls this object.
  if (v) v->Release();
  if (a) a->Release();
  ev.reset();
}

// First cuts what may block, then forbids new clients, stops the timer and releases the clients;
// the base class comes last.
void CDvrCamDevice::Disconnect() {
  netdev::CutConnects(*this);
  // Ends a query that a tick may be waiting in, so that stopping the timer below does not have to
  // sit out its time-out.
  ExchangeSockets()->ShutdownAll();
  {
    std::lock_guard<std::mutex> g(m_clientLock);
    m_stopping = true;
  }
  // The timer is stopped on the window's own thread, after a tick that runs now; a Disconnect
  // inside a callback leaves it (its ticks now do nothing), since a tick may be releasing the
  // very client whose thread makes the callback.
  if (m_window.OnWindowThread()) {
    // Already on the window's thread, so the timer can be stopped directly.
    m_window.KillTimer(kWatchdogTimer);
  } else if (!m_callbackRelay.OnCallbackThread()) {
    m_window.Run([this] { m_window.KillTimer(kWatchdogTimer); });
  }
  ReleaseClients(true, true, true);
  CNetDevice::Disconnect();
}

// The device's own part here only mutes callbacks and sets the flag; clients are released later,
// in StopObjectThreads.
void CDvrCamDevice::RequestObjectStop() {
  m_callbackRelay.Mute();
  CNetDevice::RequestObjectStop();
  std::lock_guard<std::mutex> g(m_clientLock);
  m_stopping = true;
}

void CDvrCamDevice::StopObjectThreads() {
  m_callbackRelay.Mute();
  {
    std::lock_guard<std::mutex> g(m_clientLock);
    m_stopping = true;
  }
  m_window.Destroy();  // waits for a running tick
  // With the window gone no tick can put a client back after this.
  ReleaseClients(true, true, true);
  CNetDevice::StopObjectThreads();
}

// True on any thread that stopping the object would wait for, where such a wait would never end.
bool CDvrCamDevice::OnObjectThread() const {
  return CNetDevice::OnObjectThread() || m_callbackRelay.OnCallbackThread() || m_window.OnWindowThread();
}

// ---- sinks ----

int CDvrCamDevice::MediaRelay::OnMediaEvent(int stream, int kind, const void* data, int length, uint32_t, uint32_t) {
  int taken = 0;
  // Going through the relay marks this thread as a callback thread, which Disconnect tests, and
  // lets a mute hold the data back.
  m_device->m_callbackRelay.Pass([&] { taken = m_device->m_sink.OnMediaEvent(stream, kind, data, length); });
  return taken;
}

void CDvrCamDevice::DeliverFrame(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height, char* data) {
  if (m_callbackRelay.Muted()) return;  // a host that released the object in an earlier unit's callback
  DeliverData(codec, kind, length, fps, width, height, data);
}

void CDvrCamDevice::MediaStatus(int32_t status) { DVR_LOG(GetCameraID(), 1, "Connection status is %d.", status); }

int CDvrCamDevice::OnEventText(const char* text) {
  if (!text) return 1;
  m_callbackRelay.Pass([&] {
    // The length includes the terminator: "abc" is delivered as 4 bytes.
    DeliverData(CODEC_UNKNOWN, FRAME_EVENT, static_cast<LONG>(std::strlen(text) + 1), 0, 0, 0, const_cast<char*>(text));
  });
  return 1;
}

// ---- profiles ----

HRESULT CDvrCamDevice::InitProfileCtrl(int, char* address, int port, char* user, char* password, char*) {
  const std::string a = address ? address : "", u = user ? user : "", p = password ? password : "";
  {
    std::lock_guard<std::mutex> g(m_profileLock);
    // Cleared at the start and filled after the queries, so a reader meanwhile sees an empty list
    // and does not wait for the network.
    m_ListProfile.clear();
  }
  bool smart = false;
  // smart stays false when neither scheme answers, and the device is then treated as a recorder.
  if (!QueryIsSmartCam(a, port, false, &smart)) QueryIsSmartCam(a, port, true, &smart);
  if (smart) {
    std::lock_guard<std::mutex> g(m_profileLock);
    // A smart camera has one channel with two streams, so no count or types are asked for.
    m_ListProfile = {{"Video Stream 1", 0}, {"Video Stream 2", 0}};
    return 0;
  }
  std::optional<int> answer;
  // The return value is not needed: without a reply answer stays empty, and UsableCameraCount
  // turns that into a count.
  QueryCameraCount(a, port, u, p, &answer);
  const int count = UsableCameraCount(answer);
  {
    std::lock_guard<std::mutex> g(m_profileLock);
    // The first channel is listed whatever the count. A count of 3 gives "Video Stream 1",
    // "Channel2 Video Stream 1" and "Channel3 Video Stream 1".
    m_ListProfile.push_back({"Video Stream 1", 0});
    for (int n = 2; n <= count; ++n) m_ListProfile.push_back({"Channel" + std::to_string(n) + " Video Stream 1", 0});
  }
  // Follows the filling of the list, because types are attached to entries found by name.
  QueryCameraTypes(a, port, u, p, count);
  return 0;
}

HRESULT CDvrCamDevice::DeinitProfileCtrl() {
  std::lock_guard<std::mutex> g(m_profileLock);
  m_ListProfile.clear();
  return 0;
}

HRESULT CDvrCamDevice::GetCountOfProfiles(int* count) {
  std::lock_guard<std::mutex> g(m_profileLock);
  if (count) *count = static_cast<int>(m_ListProfile.size());
  return 0;
}

HRESULT CDvrCamDevice::GetProfileNameSize(int index, int* size) {
  std::lock_guard<std::mutex> g(m_profileLock);
  if (index < 0 || index >= static_cast<int>(m_ListProfile.size())) return 1;
  // Includes the terminator, so a buffer of this size takes the whole name in GetProfileName.
  if (size) *size = static_cast<int>(m_ListProfile[index].name.size() + 1);
  return 0;
}

HRESULT CDvrCamDevice::GetProfileName(int index, char* buffer, int size) {
  std::lock_guard<std::mutex> g(m_profileLock);
  if (index < 0 || index >= static_cast<int>(m_ListProfile.size())) return 1;
  if (buffer && size > 0) platform::CopyText(buffer, static_cast<size_t>(size), m_ListProfile[index].name);
  return 0;
}

std::vector<Profile> CDvrCamDevice::Profiles() {
  std::lock_guard<std::mutex> g(m_profileLock);
  return m_ListProfile;
}

int CDvrCamDevice::CameraTypeOf(const std::string& profileName) {
  std::lock_guard<std::mutex> g(m_profileLock);
  for (const Profile& p : m_ListProfile)
    if (p.name == profileName) return p.cameraType;
  // A name not in the list counts as type 0, which gives the ordinary URL form.
  return 0;
}

std::string CDvrCamDevice::CurrentProfile() {
  std::lock_guard<std::mutex> g(m_profileLock);
  return m_szCurProfile;
}

std::string CDvrCamDevice::StoredVideoUrl() {
  std::lock_guard<std::mutex> g(m_clientLock);
  return m_szVideoUrl;
}

std::string CDvrCamDevice::StoredAudioUrl() {
  std::lock_guard<std::mutex> g(m_clientLock);
  return m_szAudioUrl;
}

bool CDvrCamDevice::HasVideoClient() {
  std::lock_guard<std::mutex> g(m_clientLock);
  return m_pVideoClient != nullptr;
}

bool CDvrCamDevice::HasEventClient() {
  std::lock_guard<std::mutex> g(m_clientLock);
  return m_pEventClient != nullptr;
}

// Takes effect when the watchdog is next started; a running timer keeps its period.
void CDvrCamDevice::SetWatchdogPeriodForTesting(UINT ms) { g_watchdogMs = ms; }
void CDvrCamDevice::SetEventRetryForTesting(uint32_t ms) { g_eventRetryMs = ms; }
void CDvrCamDevice::SetAddressTableForTesting(AddressTable table) {
  std::lock_guard<std::mutex> g(g_processLock);
  g_addressTable = std::move(table);
}
void CDvrCamDevice::SetSearchCandidatesForTesting(std::function<std::vector<std::string>()> candidates) {
  std::lock_guard<std::mutex> g(g_processLock);
  g_candidates = std::move(candidates);
}

// ---- search ----

HRESULT CDvrCamDevice::SearchIPCam(int, int* count) {
  ClearSearchedDevInfo();
  AddressTable table;
  std::function<std::vector<std::string>()> injected;
  {
    std::lock_guard<std::mutex> g(g_processLock);
    // Copied so that the functions are called without the process lock.
    table = g_addressTable;
    injected = g_candidates;
  }
  std::vector<std::string> candidates;
  if (injected) {
    candidates = injected();
  } else {
    auto local = table ? std::optional(table()) : SystemAddresses();
    if (!local) return E_FAIL;
    candidates = SearchCandidates(*local);
  }
  if (candidates.size() > kMaxCandidates) candidates.resize(kMaxCandidates);
  {
    std::lock_guard<std::mutex> g(m_candidateLock);
    m_candidates = std::move(candidates);
    std::reverse(m_candidates.begin(), m_candidates.end());  // taken from the back, first one first
  }
  {
    // The inner scope matters: leaving it destroys the workers, which waits for their last probes
    // before the results are counted.
    std::vector<std::unique_ptr<CMsgWindowThread>> workers;
    for (int i = 0; i < kSearchWorkers; ++i) {
      auto w = std::make_unique<CMsgWindowThread>();
      w->Start();
      w->Post(kCmdSlot4, &m_searchTask);
      workers.push_back(std::move(w));
    }
    // The calling thread probes as well and returns once the list is empty.
    ProbeLoop();
    // Each worker finishes its probe; their destruction waits for it.
  }
  {
    std::lock_guard<std::mutex> g(m_candidateLock);
    m_candidates.clear();
  }
  // Read after the workers have ended, so that no late find is missed.
  const int found = GetSearchedDevCounts();
  if (count) *count = found;
  DVR_LOG(-1, 1, "%d IP cameras are found.", found);
  return S_OK;
}

// Holds the lock only to take an address, never during a probe, so slow addresses are probed side
// by side.
void CDvrCamDevice::ProbeLoop() {
  for (;;) {
    std::string candidate;
    {
      std::lock_guard<std::mutex> g(m_candidateLock);
      if (m_candidates.empty()) return;
      candidate = std::move(m_candidates.back());
      m_candidates.pop_back();
    }
    ProbeCandidate(candidate);
  }
}

// Asks the event port first, which also reveals the web port to list. Only if that fails and the
// settings allow it are the CGI ports tried, and the first hit ends the probe so that an address
// is listed once.
void CDvrCamDevice::ProbeCandidate(const std::string& address) {
  int webPort = 0;
  if (ProbeWebServerInfo(address, kSearchProbePort, &webPort, nullptr, nullptr)) {
    // Workers may find cameras at the same moment, so additions take turns.
    std::lock_guard<std::mutex> g(m_foundLock);
    AddSearcheDevInfo("KorvelCam - IPCam", address.c_str(), webPort);
    return;
  }
  const DriverSettings& s = Settings();
  if (s.searchByCgi <= 0) return;
  // The two port lists are walked side by side and may differ in length. With HTTP {80} and HTTPS
  // {443, 8443} in mode 2, the order is 80, 443, 8443.
  const size_t n = std::max(s.httpPorts.size(), s.httpsPorts.size());
  for (size_t j = 0; j < n; ++j) {
    bool httpFailed = true;
    if (j < s.httpPorts.size() && (s.httpMode == 0 || s.httpMode == 2)) {
      if (QueryIsSmartCam(address, s.httpPorts[j], false, nullptr)) {
        std::lock_guard<std::mutex> g(m_foundLock);
        AddSearcheDevInfo("KorvelCam - IPCam", address.c_str(), s.httpPorts[j]);
        return;
      }
    }
    // In mode 2 this is reached when the HTTP port at the same index gave no answer or does not
    // exist.
    if (j < s.httpsPorts.size() && (s.httpMode == 1 || (s.httpMode == 2 && httpFailed))) {
      if (QueryIsSmartCam(address, s.httpsPorts[j], true, nullptr)) {
        std::lock_guard<std::mutex> g(m_foundLock);
        AddSearcheDevInfo("KorvelCam - IPCam", address.c_str(), s.httpsPorts[j]);
        return;
      }
    }
  }
}

}  // namespace dvr
