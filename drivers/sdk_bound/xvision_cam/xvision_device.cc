#include "xvision_device.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "com_ptz/com_ptz.h"
#include "common/http_body.h"
#include "common/audio_format.h"
#include "common/callback_relay.h"
#include "common/ptz_record.h"
#include "common/sock_helper.h"
#include "common/stream_probes.h"
#include "common/upnp_search.h"
#include "devbase/connect_cut.h"
#include "platform/datagram.h"
#include "platform/deadline.h"
#include "platform/ini_file.h"
#include "platform/log.h"
#include "platform/socket_io.h"
#include "platform/thread.h"

namespace {

// The PTZ record of each family: the HTTP API's, the SDK's, and the older CGI's (reset too; the
// speeds a move starts with are the host's last ones).
constexpr netdev::PtzRecord kHttpapiPtz{
    .caps = netdev::PtzCapsFirst(10), .pan = {1, 10, 5}, .tilt = {1, 10, 5}, .presets = 128};
constexpr netdev::PtzRecord kSdkPtz{
    .caps = netdev::PtzCapsFirst(6), .pan = {1, 100, 32}, .tilt = {1, 100, 32}, .presets = 32};
constexpr netdev::PtzRecord kCgiPtz{.caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, PTZ_CAP_RESET}),
                                    .pan = {.min = 1, .max = 100},
                                    .tilt = {.min = 1, .max = 100},
                                    .presets = 30};

using xvision::kFamilyHttpapi;
using xvision::kFamilyParamCgi;
using xvision::kFamilySdk;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Within ms of the last time (a time taken before now), or never.
bool Within(int64_t now, const std::optional<int64_t>& last, int64_t ms) { return last && now - *last < ms; }

// A text into a fixed field of the SDK's records, cut to fit and NUL-terminated.
template <size_t N>
void CopyField(char (&field)[N], const char* text) {
  const size_t n = strnlen(text, N - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

int FrameRateOf(REFERENCE_TIME interval) {
  if (interval <= 0 || interval > 10000000) return 30;
  return static_cast<int>(10000000 / interval);
}

// videorecv_sdk keeps one table of sessions for the process, and PK_Destroy ends all of them: the
// devices count their uses, and the last one gives the SDK back.
struct SdkUsers {
  std::mutex lock;
  int count = 0;
};
SdkUsers& TheSdkUsers() {
  static SdkUsers users;
  return users;
}

constexpr WAVEFORMATEX kPcm8k{.wFormatTag = 1,
                              .nChannels = 1,
                              .nSamplesPerSec = 8000,
                              .nAvgBytesPerSec = 16000,
                              .nBlockAlign = 2,
                              .wBitsPerSample = 16,
                              .cbSize = 18};
constexpr WAVEFORMATEX kG726{.wFormatTag = 69,
                             .nChannels = 1,
                             .nSamplesPerSec = 8000,
                             .nAvgBytesPerSec = 4000,
                             .nBlockAlign = 1,
                             .wBitsPerSample = 2,
                             .cbSize = 0};

// The servers keep three image values, under the host's numbers 0, 1 and 3; any other number
// (the host's call reaches here without a range check) has no slot to read or write.
bool IsSdkImageProperty(LONG property) { return property == 0 || property == 1 || property == 3; }

// The longest one MJPEG part (its boundary, headers and picture) may take to arrive, and the
// stream's silence limit: shorter than a stall of 10 s, which so reaches the host as a status.
constexpr uint32_t kMjpegPartMs = 7000;
constexpr char kHttpapiHeaders[] = "\r\nAccept: */*\r\nUser-Agent: KorvelVision\r\nHost: ";

}  // namespace

CXvisionDevice::CXvisionDevice() : CDriverDevice("Xvision", "admin", "", 0) { SetPictureSilenceLimit(kMjpegPartMs); }

CXvisionDevice::~CXvisionDevice() {
  // The most-derived destructor has stopped every thread already.
  std::lock_guard<std::mutex> g(m_driverLock);
  m_rtsp.Release();
}

HRESULT CXvisionDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevAudioOut) return GetInterface(static_cast<IQVNetDevAudioOut*>(this), out);
  return CDriverDevice::NonDelegatingQueryInterface(iid, out);
}

// ---- object lifetime ----

void CXvisionDevice::RequestObjectStop() {
  m_rtsp.Mute();
  m_workerStop = true;
  m_ptzSockets.ShutdownAll();
  m_monitorStop.Set();
  CNetDevice::RequestObjectStop();
}

void CXvisionDevice::StopObjectThreads() {
  m_rtsp.Mute();
  StopWorker();
  StopMonitor();
  CloseSdk();
  {
    std::lock_guard<std::mutex> g(m_talkLock);
    if (m_talkSocket >= 0) {
      ExchangeSockets()->Remove(m_talkSocket);
      SockClose(&m_talkSocket);
    }
  }
  m_rtsp.Stop();
  {
    SdkUsers& users = TheSdkUsers();
    std::lock_guard<std::mutex> g(users.lock);
    if (m_bSdkUser && --users.count == 0) PK_Destroy();
    m_bSdkUser = false;
  }
  CDriverDevice::StopObjectThreads();
}

bool CXvisionDevice::OnObjectThread() const {
  return m_rtsp.OnClientThread() || CNetDevice::OnObjectThread();
}

// ---- exchanges ----

CXvisionDevice::Reply CXvisionDevice::BaseExchange(const std::string& request, unsigned size, int timeoutMs) {
  Reply r;
  platform::AutoLock http(m_csHttp);
  if (!OpenHttpConnection()) return r;
  std::string text = request;
  if (!SendHttpRequest(text.data(), 1)) {
    m_HttpConnection.CloseSocket();
    return r;
  }
  r.sent = true;
  std::vector<char> buffer(size + 1, '\0');
  unsigned received = 0, status = 0;
  GetHttpResponse(&received, &status, buffer.data(), size, timeoutMs);
  m_HttpConnection.CloseSocket();
  r.status = static_cast<int>(status);
  r.text.assign(buffer.data(), std::strlen(buffer.data()));
  return r;
}

netdev::CgiTarget CXvisionDevice::Control() {
  {
    std::lock_guard<std::mutex> g(m_controlLock);
    if (m_hasControl) return m_control;
  }
  return Camera();
}

netdev::CgiTarget CXvisionDevice::Camera() const {
  const ConnectionTarget t = Target();
  return {t.ip, t.httpPort, t.user, t.password};
}

void CXvisionDevice::StoreControl(char* address, int port, char* user, char* password) {
  char ip[64] = {};
  SockResolveHost(address, ip);
  std::lock_guard<std::mutex> g(m_controlLock);
  m_control = {ip, port, user ? user : "", password ? password : ""};
  m_hasControl = true;
}

// ---- search and identification ----

HRESULT CXvisionDevice::SearchIPCam(int, int* count) {
  ClearSearchedDevInfo();
  SearchUpnp();
  SearchBroadcast();
  if (count) *count = GetSearchedDevCounts();
  return S_OK;
}

void CXvisionDevice::SearchUpnp() {
  if (SearchIPCamByUPnP(nullptr) < 0) return;
  const int n = GetUPnP_DeviceCounts();
  for (int i = 0; i < n; ++i) {
    // The getters copy into the caller's buffer; each property into a fresh one.
    auto read = [&](HRESULT (CNetDevice::*get)(int, char**)) -> std::optional<std::string> {
      char text[1024] = {};
      char* out = text;
      if (FAILED((this->*get)(i, &out))) return std::nullopt;
      return std::string(text);
    };
    const auto manufacturer = read(&CNetDevice::GetUPnP_Manufacturer);
    const auto model = read(&CNetDevice::GetUPnP_ModelName);
    const auto url = read(&CNetDevice::GetUPnP_PresentationURL);
    if (!manufacturer || !model || !url) continue;
    if (auto found = xvision::ReadUpnpDevice(*manufacturer, *model, *url))
      AddSearcheDevInfo(found->label.c_str(), found->address.c_str(), found->port);
  }
}

void CXvisionDevice::SearchBroadcast() {
  platform::DatagramSocket sender, receiver;
  if (!sender.Open() || !receiver.Open() || !sender.SetBroadcast() ||
      !receiver.Bind(in_addr{htonl(INADDR_ANY)}, xvision::kSearchPort, true))
    return;
  // The receiving socket is one of the object's, so a release cuts the seven-second wait.
  if (!ExchangeSockets()->Add(receiver.Fd())) return;
  const auto request = truen::SearchRequest();
  const sockaddr_in to = platform::Ipv4Address(m_searchAddress, m_searchPort);
  if (sender.SendTo(to, request.data(), request.size())) {
    for (;;) {
      uint8_t buffer[512];
      const platform::Datagram got =
          receiver.ReceiveFrom(buffer, sizeof buffer, platform::Deadline::After(7000));
      if (!got.Ok()) break;
      const auto reply = xvision::ReadSearchReply(std::span<const uint8_t>(buffer, got.count));
      if (!reply) continue;
      char address[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &got.from.sin_addr, address, sizeof address);
      AddSearcheDevInfo(reply->label.c_str(), address, reply->port);
    }
  }
  ExchangeSockets()->Remove(receiver.Fd());
}

HRESULT CXvisionDevice::CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) {
  if (!ip) return E_FAIL;
  char address[64] = {};
  SockResolveHost(ip, address);
  const netdev::CgiTarget target{address, port, user ? user : "", password ? password : ""};
  std::optional<std::string> found;
  int family = -1;
  const netdev::CgiAnswer list =
      netdev::CgiGet(target, "GET /param.cgi?action=list HTTP/1.1", 40960, 3000, ExchangeSockets());
  bool answered = list.status != 0;
  if (list.sent && list.status == 200) {
    found = xvision::ParamCgiModel(list.reply);
    family = kFamilyParamCgi;
  }
  HRESULT hr = S_OK;
  if (!found) {
    // The httpapi cameras take the login given, and no other.
    truen::SystemPage page;
    hr = truen::ReadHttpapiModel(target, netdev::DefaultLogin{target.user, target.password},
                                 ExchangeSockets(), &page);
    if (hr == S_OK) {
      found = page.model;
      family = kFamilyHttpapi;
      answered = true;
    }
  }
  NoteCameraAnswer(answered);
  if (!found) return FAILED(hr) ? hr : E_FAIL;
  m_family = family;
  if (model) std::snprintf(model, 64, "%s", netdev::ModelText("Xvision", *found).c_str());
  return S_OK;
}

// ---- connection ----

HRESULT CXvisionDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user,
                                char* password, int streamNumber, CODEC_TYPE codec, char* model) {
  if (model) {
    const xvision::ModelTraits t = xvision::ParseModelString(model);
    m_nResolution = t.resolutionIndex;
    m_bSecondary = t.secondary;
    m_codec = t.codec;
    codec = t.codec;
    if (t.family) m_family = *t.family;
  }
  return CNetDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec,
                             model);
}

HRESULT CXvisionDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  return netdev::GetSupportedCapsAudioPtz(caps);
}

HRESULT CXvisionDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video || !audio) return E_POINTER;
  switch (m_family.load()) {
    case kFamilySdk: {
      // An H.264 server keeps its codec: its frames are H.264 whatever else the model says.
      const bool jpeg = HostModelText().find("JPEG") != std::string::npos;
      StoreVideoCodec(*video, jpeg ? CODEC_MJPEG : m_codec == CODEC_H264 ? CODEC_H264 : CODEC_MPEG4);
      netdev::SetAudioFormat(audio, CODEC_AUDIO_PCM, kPcm8k);
      return S_OK;
    }
    case kFamilyHttpapi:
      return ReadHttpapiStreamProps(video, audio);
    case kFamilyParamCgi:
      return ReadParamCgiStreamProps(video, audio);
    default:
      return S_OK;
  }
}

HRESULT CXvisionDevice::ReadParamCgiStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  const Reply list = BaseExchange("GET /param.cgi?action=list HTTP/1.1", 32768, 0);
  if (list.status == 401) SentEvent(NETDEV_STATUS_UNAUTHORIZED);
  if (list.status == 200) {
    if (auto port = xvision::ParamCgiRtspPort(list.text); port && *port > 0 && *port <= 65535)
      m_nRtspPort = *port;
    // Whatever the page says of its encoder, the cameras send G.726 at 16 kbit/s.
    netdev::SetAudioFormat(audio, CODEC_AUDIO_G726, kG726);
  }
  const Reply size = BaseExchange("GET /imagesize.cgi?camera=1 HTTP/1.1", 1024, 0);
  if (size.status == 401) SentEvent(NETDEV_STATUS_UNAUTHORIZED);
  if (size.status != 200) return S_OK;
  const xvision::ImageSize s = xvision::ReadImageSize(size.text);
  if (s.width) m_nImageWidth = *s.width;
  if (s.height) m_nImageHeight = *s.height;
  CODEC_TYPE defaultCodec = CODEC_MPEG4;
  int width = 320, height = 240;
  GetDefaultVideoProps(&defaultCodec, &width, &height);
  com_ptz::ResolutionCodeToSize(m_nResolution, &width, &height);
  StoreVideoSize(*video, width, height);
  StoreVideoCodec(*video, m_codec);
  return S_OK;
}

HRESULT CXvisionDevice::ReadHttpapiStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  CODEC_TYPE codec = CODEC_H264;
  StoreVideoCodec(*video, codec);
  const Reply system =
      BaseExchange("GET /httpapi/ReadParam?action=readpage&page=system HTTP/1.1", 2048, 2000);
  if (system.status == 401) SentEvent(NETDEV_STATUS_UNAUTHORIZED);
  if (system.status != 200) return S_OK;
  const int standard = truen::NumberOfKey(system.text, "SYS_STANDARD").value_or(0);
  const std::string headers = std::string(kHttpapiHeaders) + m_szIPAddr + "\r\nConnection: Keep-Alive";
  const Reply page =
      BaseExchange("GET /httpapi/ReadParam?action=readpage&page=video HTTP/1.1" + headers, 4096, 1500);
  if (page.status == 401) SentEvent(NETDEV_STATUS_UNAUTHORIZED);
  if (page.status != 200) return S_OK;
  const bool secondary = m_bSecondary;
  if (secondary && page.text.find("VID_DUALALGORITHM=1") != std::string::npos) codec = CODEC_MJPEG;
  CODEC_TYPE defaultCodec = CODEC_H264;
  int width = 320, height = 240;
  GetDefaultVideoProps(&defaultCodec, &width, &height);
  const truen::VideoPage v = truen::ReadVideoPage(page.text, standard, secondary);
  if (v.size) {
    width = v.size->first;
    height = v.size->second;
  }
  StoreVideoCodec(*video, codec);
  m_codec = codec;
  StoreVideoSize(*video, width, height);
  if (v.fps)
    netdev_detail::StoreRelaxed(video->vih.AvgTimePerFrame, static_cast<REFERENCE_TIME>(10000000 / *v.fps));
  const Reply network =
      BaseExchange("GET /httpapi/ReadParam?action=readpage&page=network HTTP/1.1" + headers, 2048, 2000);
  if (network.status == 401) SentEvent(NETDEV_STATUS_UNAUTHORIZED);
  if (network.status != 200) return S_OK;
  const xvision::HttpapiNetwork n = xvision::ReadHttpapiNetwork(network.text);
  m_nHttpapiBasePort = n.basePort;
  StoreVideoPort(*video, static_cast<int32_t>(n.rtspPort));
  m_nRtspPort = n.rtspPort;
  const Reply sound =
      BaseExchange("GET /httpapi/ReadParam?action=readpage&page=audio HTTP/1.1" + headers, 2048, 2000);
  if (sound.status == 401) SentEvent(NETDEV_STATUS_UNAUTHORIZED);
  if (sound.status != 200) return S_OK;
  const xvision::HttpapiAudio a = xvision::ReadHttpapiAudio(sound.text);
  netdev::SetAudioFormat(audio, a.codec, a.wave);
  StoreAudioExtension(*audio, 0, a.extension, sizeof a.extension);
  return S_OK;
}

HRESULT CXvisionDevice::AfterConnect() {
  const int family = m_family;
  if (family < 0) {
    // No family mark and no identification: nothing tells how to reach the device.
    m_bConnected = 0;
    return E_FAIL;
  }
  if (family == kFamilySdk) {
    // The video servers answer no identification, so the base asked for no stream properties.
    netdev::SetAudioFormat(&m_AudioParams, CODEC_AUDIO_PCM, kPcm8k);
    if (m_codec == CODEC_MJPEG) {
      m_dwStreamThreadType = 1;
      m_bStreamByThreads = 1;
      StoreVideoPort(m_VideoParams, static_cast<int32_t>(m_nHttpPort));
      char request[512];
      std::snprintf(request, sizeof request,
                    "GET /?action=stream/?channel=1.mjpeg HTTP/1.1\r\nAccept: */*\r\nUA-CPU: x86\r\n"
                    "Accept-Encoding: gzip, deflate\r\nUser-Agent: KorvelVision\r\nHost: %s\r\n"
                    "Connection: Keep-Alive\r\nAuthorization: Basic %s\r\n\r\n",
                    m_szIPAddr, m_szBase64Auth);
      std::lock_guard<std::mutex> g(m_driverLock);
      m_mjpegRequest = request;
      return S_OK;
    }
    m_dwStreamThreadType = 0;
    m_bStreamByThreads = 0;
    // The server's frames are of the model string's codec, whatever the channel stored last.
    StoreVideoCodec(m_VideoParams, m_codec);
    return LoginSdk();
  }
  m_dwStreamThreadType = 0;
  m_bStreamByThreads = 0;
  std::string url;
  if (family == kFamilyHttpapi) {
    url = xvision::HttpapiStreamUrl(m_szIPAddr, m_nRtspPort, m_bSecondary, m_bUseAudio != 0);
  } else {
    CODEC_TYPE codec = m_codec;
    url = xvision::ParamCgiStreamUrl(m_szIPAddr, m_nRtspPort, HostModelText(), m_nResolution, &codec);
    if (codec != m_codec) {
      m_codec = codec;
      StoreVideoCodec(m_VideoParams, codec);
    }
  }
  return OpenRtsp(url);
}

HRESULT CXvisionDevice::OpenRtsp(const std::string& url) {
  IRTSPClient* client;
  {
    std::lock_guard<std::mutex> g(m_driverLock);
    m_streamUrl = url;
    client = m_rtsp.Get();
  }
  if (!client) return E_FAIL;
  // Without the lock: the describe may take its time, and a host calling from inside one of the
  // client's callbacks must not wait for it.
  client->SetupAudio(m_bUseAudio ? TRUE : FALSE);
  if (client->Open(this, m_nCameraID, m_nHttpPort, url.c_str(), m_szUser, m_szPassword, 1) < 0) return E_FAIL;
  std::lock_guard<std::mutex> g(m_driverLock);
  if (m_rtsp.Get() == client) KeepExtraData();
  return S_OK;
}

void CXvisionDevice::KeepExtraData() {
  // A stream without a configuration (or with one past 1 MiB) names none from an earlier one.
  if (m_rtsp.KeepExtraData(&m_VideoParams, 0, 1 << 20)) return;
  m_rtsp.ExtraData().Publish(m_VideoParams, nullptr, 0, m_rtsp.Get()->GetVideoExtraFlag());
}

std::string CXvisionDevice::StreamUrl() {
  std::lock_guard<std::mutex> g(m_driverLock);
  return m_streamUrl;
}

HRESULT CXvisionDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  const int family = m_family;
  if (family == kFamilySdk) {
    if (m_codec == CODEC_MJPEG) return CNetDevice::StartRecieve(data, status);
    m_monitorStop.Reset();
    if (!m_monitor.joinable()) {
      m_monitor = std::thread([this] {
        platform::SetCurrentThreadName("xvision-monitor");
        while (!m_monitorStop.Wait(1000)) m_frameCountLastSecond = m_frameCount.load();
      });
    }
    // The callbacks first: frames may come as soon as the hook is set.
    CNetDevice::StartRecieve(data, status);
    return ConnectSdkVideo();
  }
  HRESULT hr = S_OK;
  if (m_bStreamByThreads) {
    hr = CNetDevice::StartRecieve(data, status);
  } else {
    std::lock_guard<std::mutex> g(m_driverLock);
    IRTSPClient* client = m_rtsp.Get();
    if (!client) return E_POINTER;
    SetHostCallbacks(data, status);
    using Relays = RtspSession::Relays<CXvisionDevice, &CXvisionDevice::m_rtsp>;
    client->Start(&Relays::HostData, &Relays::HostStatus);
  }
  StartWorker();
  return hr;
}

void CXvisionDevice::Disconnect() {
  const int family = m_family;
  if (family == kFamilySdk) {
    CNetDevice::Disconnect();
    if (m_codec != CODEC_MJPEG) {
      StopMonitor();
      CloseSdk();
    }
    return;
  }
  StopWorker();
  // A Connect on another thread waits in the client's Open, which only Stop cuts: the Connect is
  // marked cut first, the client stopped, and then the base's Disconnect waits for that Connect.
  netdev::CutConnects(*this);
  CXvisionDevice::StopStreamClients();
  CNetDevice::Disconnect();
}

void CXvisionDevice::StopStreamClients() {
  // Stop waits for a callback in flight, whose host may call this device: no lock is held.
  if (!m_bStreamByThreads) m_rtsp.Stop();
}

HRESULT CXvisionDevice::QueryStreamMode(int, int* driverMode) {
  if (!driverMode) return E_POINTER;
  *driverMode = 0;
  return S_OK;
}

HRESULT CXvisionDevice::LoadRTSPClient(char* libraryPath) {
  if (!libraryPath) return E_POINTER;
  std::lock_guard<std::mutex> g(m_driverLock);
  return m_rtsp.Load(libraryPath) ? S_OK : E_FAIL;
}

// ---- videorecv_sdk ----

bool CXvisionDevice::LoggedIn() {
  std::lock_guard<std::mutex> g(m_sdkLock);
  return m_hLogin != nullptr;
}

HRESULT CXvisionDevice::LoginSdk() {
  {
    SdkUsers& users = TheSdkUsers();
    std::lock_guard<std::mutex> g(users.lock);
    if (!m_bSdkUser) {
      m_bSdkUser = true;
      if (users.count++ == 0) PK_Initialize(1043, nullptr);
    }
  }
  CloseSdk();
  PK_LoginInfo info{};
  info.bAlarmConnect = 1;
  CopyField(info.szDeviceAddr, m_szIPAddr);
  info.wDevicePort = static_cast<uint16_t>(m_nSdkPort);
  CopyField(info.szUserName, m_szUser);
  CopyField(info.szPassword, m_szPassword);
  PK_HLOGIN login = PK_LoginII(&info, nullptr);
  if (!login) return E_FAIL;
  {
    std::lock_guard<std::mutex> g(m_sdkLock);
    if (!m_hLogin) {
      m_hLogin = login;
      return S_OK;
    }
  }
  // Another host thread logged in meanwhile: its login stands.
  PK_LoginOut(login);
  return S_OK;
}

HRESULT CXvisionDevice::ConnectSdkVideo() {
  PK_HLOGIN login;
  {
    std::lock_guard<std::mutex> g(m_sdkLock);
    if (!m_hLogin) return E_FAIL;
    if (m_hVideo) return S_OK;
    login = m_hLogin;
  }
  PK_HVIDEO video = PK_ConnectVideo(login, 0, nullptr, m_codec == CODEC_H264 ? 2 : 1);
  if (!video) {
    {
      std::lock_guard<std::mutex> g(m_sdkLock);
      if (m_hLogin != login) return E_FAIL;
      m_hLogin = nullptr;
    }
    PK_LoginOut(login);
    return E_FAIL;
  }
  if (m_bUseAudio) {
    PK_SetMute(video, 1);
    PK_SetVolume(video, 15);
  } else {
    PK_SetMute(video, 0);
  }
  {
    std::lock_guard<std::mutex> g(m_sdkLock);
    if (m_hVideo || m_hLogin != login) {
      // Closed or connected by another host thread meanwhile.
      PK_DisconnectVideo(video);
      return m_hVideo ? S_OK : E_FAIL;
    }
    m_hVideo = video;
  }
  {
    std::lock_guard<std::recursive_mutex> hook(m_hookLock);
    m_hookOpen = !m_rtsp.Muted();
  }
  PK_SetStreamHook(video, &CXvisionDevice::OnSdkFrame, this);
  return S_OK;
}

void CXvisionDevice::StopMonitor() {
  m_monitorStop.Set();
  if (m_monitor.joinable() && m_monitor.get_id() != std::this_thread::get_id()) m_monitor.join();
}

void CXvisionDevice::CloseSdk() {
  // Taken after any frame of this device in flight has been passed on: none follows. No other
  // lock is held here, since closing the media connection waits for the SDK's threads, and one of
  // them may be calling the host, which may call this device.
  {
    std::lock_guard<std::recursive_mutex> hook(m_hookLock);
    m_hookOpen = false;
  }
  PK_HVIDEO video;
  PK_HLOGIN login;
  {
    std::lock_guard<std::mutex> g(m_sdkLock);
    video = std::exchange(m_hVideo, nullptr);
    login = std::exchange(m_hLogin, nullptr);
  }
  if (video) {
    PK_CleanStreamHook(video);
    PK_DisconnectVideo(video);
  }
  if (login) PK_LoginOut(login);
}

void CXvisionDevice::OnSdkFrame(const uint8_t* data, uint32_t length, uint32_t frameType, uint32_t, uint32_t,
                                uint32_t, void* user) {
  auto* d = static_cast<CXvisionDevice*>(user);
  if (!d || !data) return;
  std::lock_guard<std::recursive_mutex> hook(d->m_hookLock);
  // Through the RTSP session's relay: its mute ends the SDK's frames as well.
  d->m_rtsp.Relay().Pass([&] {
    if (!d->m_hookOpen || length > kMaxFrameLength) return;
    d->OnFrame(data, length, frameType);
  });
}

void CXvisionDevice::OnFrame(const uint8_t* data, uint32_t length, uint32_t frameType) {
  const _tagVideoParams record = CopyVideoParams(m_VideoParams);
  int width = record.vih.bmiHeader.biWidth, height = record.vih.bmiHeader.biHeight;
  char* bytes = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
  if (frameType == 3) {
    DeliverData(CODEC_AUDIO_PCM, FRAME_AUDIO, static_cast<LONG>(length), 30, width, height, bytes);
    return;
  }
  const CODEC_TYPE codec = m_codec;
  ULONG kind = 1;
  if (frameType == 0) {
    kind = 0;
    const std::span<const uint8_t> frame(data, length);
    int w = 0, h = 0, unused = 0, rate = 0;
    if (codec == CODEC_MJPEG && netdev::GetJpegImageSize(frame, &unused, &w, &h) == 0) {
      width = w;
      height = h;
    } else if (codec == CODEC_MPEG4 &&
               netdev::GetMpeg4VideoInfo(frame.first(std::min<size_t>(length, 100)), &rate, &unused, &w,
                                         &h) == 1 &&
               IsPictureSize(w, h)) {
      width = w;
      height = h;
    }
  }
  ++m_frameCount;
  m_frameReceived = true;
  DeliverData(codec, kind, static_cast<LONG>(length), FrameRateOf(record.vih.AvgTimePerFrame), width, height,
              bytes);
}

// ---- MJPEG over HTTP ----

int CXvisionDevice::CheckDeviceAlive() {
  if (!m_dwStreamThreadType) return 0;
  // The MJPEG path never identifies the server again: the base only opens the stream socket
  // (one the base's Disconnect shuts down), to the HTTP port.
  m_bConnected = 1;
  return CNetDevice::CheckDeviceAlive();
}

int CXvisionDevice::BeforeVideoStreaming(SOCKET& video) {
  if (m_family != kFamilySdk) return 0;
  std::string request;
  {
    std::lock_guard<std::mutex> g(m_driverLock);
    request = m_mjpegRequest;
  }
  if (video < 0) return NETDEV_STATUS_CONNECT_FAILED;
  if (SockSend(video, request.data(), static_cast<unsigned>(request.size())) <= 0)
    return NETDEV_STATUS_NO_DATA;
  // The status line and the line after it, within 5 s; what follows starts the parts.
  const platform::Deadline deadline = platform::Deadline::After(5000);
  // The reply from its first byte: a chunked body reaches the part reader decoded.
  m_reply = netdev::CReplyBody();
  std::string head;
  size_t statusEnd = std::string::npos, lineEnd = std::string::npos;
  while (lineEnd == std::string::npos) {
    if (head.size() > 4096) return NETDEV_STATUS_CONNECT_FAILED;
    char buffer[512];
    const platform::RecvResult got = netdev::RecvReply(video, m_reply, buffer, sizeof buffer, deadline);
    if (!got.Ok()) return NETDEV_STATUS_CONNECT_FAILED;
    head.append(buffer, got.count);
    if (statusEnd == std::string::npos) {
      statusEnd = head.find("\r\n");
      if (statusEnd == std::string::npos) continue;
      if (head.substr(0, statusEnd).find("200 OK") == std::string::npos) return NETDEV_STATUS_CONNECT_FAILED;
    }
    lineEnd = head.find("\r\n", statusEnd + 2);
  }
  m_mjpeg.emplace();
  const std::string_view rest = std::string_view(head).substr(lineEnd + 2);
  m_mjpeg->Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(rest.data()), rest.size()));
  return 0;
}

int CXvisionDevice::StreamingVideoData(SOCKET& video) {
  if (m_family != kFamilySdk || !m_mjpeg) return 0;
  const server_push::ByteSource source = [&](uint8_t* out, size_t size, uint32_t waitMs) -> size_t {
    const platform::RecvResult r =
        netdev::RecvReply(video, m_reply, out, size, platform::Deadline::After(waitMs));
    return r.Ok() ? r.count : 0;
  };
  CMjpegFraming framing(*this);
  // A part has its own limit however its bytes come: a camera that trickles in the middle of a
  // picture is lost as soon as one that goes silent, not held open by every byte.
  return server_push::DeliverPushParts(*this, framing, source, m_bTerminate, {.partLimitMs = kMjpegPartMs});
}

std::optional<server_push::PushStep> CXvisionDevice::CMjpegFraming::Take() {
  using server_push::PushStep;
  std::optional<xvision::BoundaryPartReader::Part> part = m_device.m_mjpeg->Next();
  if (!part) {
    if (!m_device.m_mjpeg->NoBoundary()) return std::nullopt;
    NETDEV_LOGW("xvision: the stream from %s has no \"%.*s\" boundary where its first part begins",
                m_device.m_szIPAddr, static_cast<int>(xvision::BoundaryPartReader::kBoundary.size() - 2),
                xvision::BoundaryPartReader::kBoundary.data());
    return PushStep::End(NETDEV_STATUS_NO_DATA);
  }
  // Only JPEG parts are pictures of this path.
  if (!part->jpeg) return PushStep::Passed();
  m_part = std::move(*part);
  return PushStep::Part(
      {CODEC_MJPEG, false, true, m_part.frame,
       FrameRateOf(netdev_detail::LoadRelaxed(m_device.m_VideoParams.vih.AvgTimePerFrame))});
}

// ---- talk-back ----

HRESULT CXvisionDevice::EnableAudioOut(BOOL on) {
  const int family = m_family;
  if (family == kFamilySdk) {
    std::lock_guard<std::mutex> g(m_sdkLock);
    if (!m_hLogin) return E_FAIL;
    return (on ? PK_StartDualSpeak(m_hLogin) : PK_StopDualSpeak(m_hLogin)) ? S_OK : E_FAIL;
  }
  if (family != kFamilyHttpapi) return E_FAIL;
  auto closeTalk = [this] {
    if (m_talkSocket < 0) return;
    ExchangeSockets()->Remove(m_talkSocket);
    SockClose(&m_talkSocket);
  };
  if (!on) {
    m_talkSwitch.Cut();
    std::lock_guard<std::mutex> g(m_talkLock);
    closeTalk();
    return S_OK;
  }
  const std::shared_ptr<netdev::CTalkSwitch::Open> open = m_talkSwitch.Begin();
  {
    std::lock_guard<std::mutex> g(m_talkLock);
    closeTalk();
  }
  // Connected without the talk-back lock: a switch-off meanwhile cuts the connect and returns.
  SOCKET s = netdev::CTalkSwitch::Connect(*open, *ExchangeSockets(), m_szIPAddr, kTalkBackPort);
  std::lock_guard<std::mutex> g(m_talkLock);
  if (!m_talkSwitch.KeepSocket(open, *ExchangeSockets(), &s)) return E_FAIL;
  closeTalk();
  m_talkSocket = s;
  return S_OK;
}

HRESULT CXvisionDevice::SendAudioOut(LONG length, char* data) {
  // Only the httpapi cameras take the sound on a socket; without one nothing is sent.
  if (!data || length <= 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(m_talkLock);
  if (m_talkSocket < 0) return E_FAIL;
  return SockSend(m_talkSocket, data, static_cast<unsigned>(length)) == length ? S_OK : E_FAIL;
}

HRESULT CXvisionDevice::GetAudioOutFormat(AM_MEDIA_TYPE**) { return S_OK; }

// ---- image values ----

HRESULT CXvisionDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  const int family = m_family;
  if (family == kFamilySdk) {
    if (property == 2) return E_PROP_ID_UNSUPPORTED;
    *min = 5;
    *max = 255;
    *step = 10;
    *def = 120;
    return S_OK;
  }
  if (family == kFamilyParamCgi && property > 1) return E_PROP_ID_UNSUPPORTED;
  *min = 0;
  *max = 100;
  *step = 1;
  *def = family == kFamilyHttpapi ? 50 : 0;
  return S_OK;
}

HRESULT CXvisionDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  const int family = m_family;
  if (family == kFamilySdk) {
    if (!IsSdkImageProperty(property)) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(m_sdkLock);
    if (!m_hLogin || !m_hVideo) return E_FAIL;
    int32_t a = 0, b = 0, c = 0;
    if (!PK_GetImageParameter(m_hVideo, &a, &b, &c)) return E_FAIL;
    m_sdkImage[0] = a;
    m_sdkImage[1] = b;
    m_sdkImage[2] = c;
    *value = m_sdkImage[property == 3 ? 2 : property];
    return S_OK;
  }
  const auto cached = [&] {
    *value = property >= 0 && property <= 3 ? GetProcAmp(property) : 0;
    return S_OK;
  };
  // A refused login reaches the host once the image lock is released: the host may ask again
  // from its status callback.
  bool refused = false;
  const HRESULT hr = [&]() -> HRESULT {
    std::lock_guard<std::mutex> g(m_imageLock);
    if (family == kFamilyParamCgi) {
      // A host reads its properties one after another: within 2 s they come from the last read.
      if (Within(Now(), m_lastImageQuery, 2000)) return cached();
      const Reply r = BaseExchange("GET /param.cgi?action=list&group=ImageSource.I0.Sensor HTTP/1.1", 1024, 0);
      if (r.status != 200) return E_FAIL;
      m_lastImageQuery = Now();
      if (r.text.empty()) return NETDEV_STATUS_CONNECT_FAILED;
      const xvision::SensorValues s = xvision::ReadSensorValues(r.text);
      if (s.contrast) SetProcAmp(0, *s.contrast);
      if (s.brightness) SetProcAmp(1, *s.brightness);
      return cached();
    }
    if (family != kFamilyHttpapi) return E_FAIL;
    if (Within(Now(), m_lastImageQuery, 1001)) return cached();
    const Reply r = BaseExchange("GET /httpapi/ReadParam?action=readpage&page=video HTTP/1.1", 2048, 2000);
    if (r.status == 401) {
      refused = true;
      return E_FAIL;
    }
    if (r.status != 200 || r.text.empty()) return E_FAIL;
    m_lastImageQuery = Now();
    const xvision::HttpapiImage image = xvision::ReadHttpapiImage(r.text);
    if (image.contrast) SetProcAmp(0, *image.contrast);
    if (image.brightness) SetProcAmp(1, *image.brightness);
    if (image.saturation) SetProcAmp(2, *image.saturation);
    if (image.hue) SetProcAmp(3, *image.hue);
    return cached();
  }();
  if (refused) SentEvent(NETDEV_STATUS_UNAUTHORIZED);
  return hr;
}

HRESULT CXvisionDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  const int family = m_family;
  if (family == kFamilySdk) {
    if (!IsSdkImageProperty(property)) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(m_sdkLock);
    if (!m_hLogin || !m_hVideo) return E_FAIL;
    int32_t values[3] = {m_sdkImage[0], m_sdkImage[1], m_sdkImage[2]};
    values[property == 3 ? 2 : property] = value;
    if (!PK_SetImageParameter(m_hVideo, values[0], values[1], values[2])) return E_FAIL;
    std::copy(std::begin(values), std::end(values), m_sdkImage);
    return S_OK;
  }
  // The cameras' brightness and contrast are crossed with the host's numbers.
  const int message = property == 0 ? xvision::kMsgContrast : property == 1 ? xvision::kMsgBrightness : -1;
  if (family == kFamilyParamCgi) return message < 0 ? E_FAIL : UpdateParamCgiImage(message, value);
  if (message >= 0) Post(message, value);
  return family == kFamilyHttpapi ? S_OK : E_FAIL;
}

HRESULT CXvisionDevice::UpdateParamCgiImage(int message, int value) {
  // On the caller's thread, so the host learns what the camera answered; within a second of the
  // last update (a PTZ command's included) nothing is sent and the change did not happen.
  const std::optional<int64_t> now = UpdateDue();
  if (!now) return E_FAIL;
  const auto request = xvision::ParamCgiImageRequest(message, value);
  if (!request) return E_FAIL;
  netdev::CgiAnswer answer;
  {
    platform::AutoLock http(m_csHttp);
    answer = netdev::CgiGet(Camera(), *request, 1000, 3000, ExchangeSockets());
  }
  RecordUpdate(*now);
  return netdev::ChangeResult(answer);
}

// ---- PTZ ----

void CXvisionDevice::StartWorker() {
  std::lock_guard<std::mutex> g(m_workerLock);
  if (m_workerStop) return;
  CreateThread();
}

void CXvisionDevice::StopWorker() {
  std::lock_guard<std::mutex> g(m_workerLock);
  const bool stopping = m_workerStop.exchange(true);
  m_ptzSockets.ShutdownAll();
  // The quit message only wakes the worker; the flag ends it (a quit left in the queue of a
  // worker that had ended already is passed over by the next one).
  if (ThreadRunning()) PutThreadMsg(xvision::kMsgQuit, 0, nullptr);
  WaitForThreadExit();
  // A release keeps the worker stopped for good.
  if (!m_rtsp.Muted() && !stopping) {
    m_ptzSockets.Reset();
    m_workerStop = false;
  }
}

bool CXvisionDevice::EndConnectionReaders() {
  if (!ThreadRunning()) return false;
  StopWorker();
  return true;
}

void CXvisionDevice::StartConnectionReaders() { StartWorker(); }

void CXvisionDevice::Post(int message, int value) {
  // Without a worker nobody would send it; the host's call is dropped, not queued.
  if (m_workerStop || !ThreadRunning()) return;
  PutThreadMsg(static_cast<uint32_t>(message), static_cast<uint32_t>(value), nullptr);
}

void CXvisionDevice::Ptz(int comAction, int message, int value) {
  if (m_family == kFamilySdk) {
    com_ptz::SendComPtzCommand(Control(), comAction, value, ExchangeSockets());
    return;
  }
  Post(message, value);
}

void CXvisionDevice::Reset() {
  if (m_family == kFamilyParamCgi)
    com_ptz::SendComPtzCommand(Control(), com_ptz::kComHome, 0, ExchangeSockets());
}

void CXvisionDevice::SetPanSpeed(int speed) {
  m_nPanSpeed = m_family == kFamilyHttpapi ? xvision::HttpapiSpeed(speed) : speed;
}

void CXvisionDevice::SetTiltSpeed(int speed) {
  m_nTiltSpeed = m_family == kFamilyHttpapi ? xvision::HttpapiSpeed(speed) : speed;
}

int CXvisionDevice::ThreadMessageProc(uint32_t code, uint32_t flags, void*) {
  if (m_workerStop) return -1;
  if (code == xvision::kMsgQuit) return 0;
  const int message = static_cast<int>(code), value = static_cast<int>(flags);
  if (m_family == kFamilyHttpapi)
    RunHttpapiMessage(message, value);
  else
    RunParamCgiMessage(message, value);
  ++m_messagesHandled;
  return 0;
}

int64_t CXvisionDevice::Now() {
  std::lock_guard<std::mutex> g(m_clockLock);
  return m_clock ? m_clock() : SteadyMs();
}

void CXvisionDevice::SetClockForTest(std::function<int64_t()> now) {
  std::lock_guard<std::mutex> g(m_clockLock);
  m_clock = std::move(now);
}

std::optional<int64_t> CXvisionDevice::UpdateDue() {
  // The time is taken when the message is taken, and recorded as its request's.
  const int64_t now = Now();
  std::lock_guard<std::mutex> g(m_imageLock);
  if (Within(now, m_lastUpdate, 1000)) return std::nullopt;
  return now;
}

void CXvisionDevice::RecordUpdate(int64_t at) {
  std::lock_guard<std::mutex> g(m_imageLock);
  m_lastUpdate = at;
}

void CXvisionDevice::RunParamCgiMessage(int message, int value) {
  // Image changes go on the host's thread (UpdateParamCgiImage); the worker sends PTZ commands.
  const int action = xvision::ComPtzActionOfMessage(message);
  if (action < 0) return;
  const std::optional<int64_t> now = UpdateDue();
  if (!now) return;
  com_ptz::SendComPtzCommand(Control(), action, value, &m_ptzSockets);
  RecordUpdate(*now);
}

void CXvisionDevice::RunHttpapiMessage(int message, int value) {
  if (const auto request = xvision::HttpapiImageRequest(message, value)) {
    const std::optional<int64_t> now = UpdateDue();
    if (!now) return;
    {
      platform::AutoLock http(m_csHttp);
      netdev::CgiGet(Camera(), *request, 1024, 2000,
                       &m_ptzSockets);
    }
    RecordUpdate(*now);
    return;
  }
  const auto request = xvision::HttpapiPtzRequest(message, value, m_nPanSpeed, m_nTiltSpeed);
  if (!request) return;
  const int64_t now = Now();
  {
    std::lock_guard<std::mutex> g(m_imageLock);
    if (Within(now, m_lastPtzSent, 100)) return;
    m_lastPtzSent = now;
  }
  netdev::CgiGet(Control(), *request, 1024, 200, &m_ptzSockets);
}

HRESULT CXvisionDevice::InitPTZCtrl(int, char* address, int port, char* user, char* password,
                                    _tagPTZINFO* info) {
  if (!address) return E_POINTER;
  char model[64] = {};
  CheckIPCamModel(address, port, user, password, model);
  StoreControl(address, port, user, password);
  const int family = m_family;
  if (info) {
    const netdev::PtzRecord ptz = family == kFamilyHttpapi ? kHttpapiPtz
                                  : family == kFamilySdk   ? kSdkPtz
                                                           : kCgiPtz.WithInitial(m_nPanSpeed, m_nTiltSpeed);
    const std::string text = ModelName();
    std::lock_guard<std::mutex> g(m_controlLock);
    if (m_ptzText != text) m_ptzText = text;
    netdev::WritePtzInfo(ptz, m_ptzText.c_str(), info);
  }
  if (family == kFamilyHttpapi) StartWorker();
  if (family == kFamilySdk) {
    // A streaming device keeps its login (a new one would end its media connection).
    if (!LoggedIn()) LoginSdk();
    std::lock_guard<std::mutex> g(m_sdkLock);
    if (m_hLogin) PK_GetPtzParameterII(m_hLogin, &m_sdkPtz[0], &m_sdkPtz[1], &m_sdkPtz[2], &m_sdkPtz[3]);
  }
  return S_OK;
}

void CXvisionDevice::DeinitPTZCtrl() { StopWorker(); }

// ---- digital I/O ----

HRESULT CXvisionDevice::InitDioCtrl(char* address, int port, char* user, char* password, char*) {
  if (!address) return E_FAIL;
  char model[64] = {};
  const HRESULT identified = CheckIPCamModel(address, port, user, password, model);
  StoreControl(address, port, user, password);
  const int family = m_family;
  if (family == kFamilySdk) {
    if (!IsCamAlive()) Connect(this, address, 0, port, user, password, 1, CODEC_MPEG4, nullptr);
    if (!LoggedIn()) LoginSdk();
    m_nInputs = 1;
    m_nOutputs = 1;
    return S_OK;
  }
  if (family == kFamilyHttpapi) return identified;
  return S_OK;
}

HRESULT CXvisionDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  if (inputs) *inputs = m_nInputs;
  if (outputs) *outputs = m_nOutputs;
  return S_OK;
}

truen::IoStates CXvisionDevice::ReadIoStates() {
  truen::IoStates states;
  {
    std::lock_guard<std::mutex> g(m_controlLock);
    states = m_ioStates;
  }
  const netdev::CgiTarget target = Control();
  // A state that does not read keeps its last value.
  truen::ReadHttpapiIoState(target, netdev::DefaultLogin{target.user, target.password}, m_nInputs, m_nOutputs,
                            ExchangeSockets(), &states);
  std::lock_guard<std::mutex> g(m_controlLock);
  m_ioStates = states;
  return states;
}

HRESULT CXvisionDevice::GetDiStatus(int port, int* state) {
  if (!state) return E_POINTER;
  if (port < 0 || port >= truen::kMaxDioPorts) return E_INVALIDARG;
  *state = 0;
  const int family = m_family;
  if (family == kFamilyHttpapi) {
    *state = ReadIoStates().inputs[port];
  } else if (family == kFamilySdk) {
    std::lock_guard<std::mutex> g(m_sdkLock);
    // The alarm links are read and kept; which of their bytes hold the input states is not known.
    if (m_hLogin) PK_GetAlarmLink(m_hLogin, 0, m_alarmLink);
  }
  return S_OK;
}

HRESULT CXvisionDevice::GetDoStatus(int port, int* state) {
  if (m_family != kFamilyHttpapi) return E_FAIL;
  if (!state) return E_POINTER;
  if (port < 0 || port >= truen::kMaxDioPorts) return E_INVALIDARG;
  *state = ReadIoStates().outputs[port];
  return S_OK;
}

HRESULT CXvisionDevice::SetDoStatus(int port, int state) {
  const int family = m_family;
  if (family == kFamilyHttpapi) {
    if (port < 0 || port >= truen::kMaxDioPorts) return E_INVALIDARG;
    const netdev::CgiTarget target = Control();
    return truen::WriteHttpapiOutput(target, netdev::DefaultLogin{target.user, target.password}, port, state,
                                     ExchangeSockets());
  }
  if (family == kFamilySdk) {
    std::lock_guard<std::mutex> g(m_sdkLock);
    if (!m_hLogin) return E_FAIL;
    return PK_SetAlarmLink(m_hLogin, 0, m_alarmLink) ? S_OK : E_FAIL;
  }
  return S_OK;
}
