// Connection and RTSP streaming of COnvifDevice: service addresses, profiles, device time, the
// stream URI, the RTSP client, the forwarding callbacks and the reopen with transport cycling.
#include <cstdio>
#include <cstring>

#include "common/audio_format.h"
#include "common/callback_thread_mark.h"
#include "common/driver_module.h"
#include "devbase/connect_cut.h"
#include "framework_a/onvif_device.h"
#include "framework_a/onvif_xml.h"
#include "platform/ini_file.h"
#include "platform/log.h"
#include "platform/thread.h"

namespace {

constexpr const char* kDeviceServicePath = "onvif/device_service";
// The index is the transport number used all through this code: it selects the slot in
// m_szStreamUri and is handed to the client's Open and SetStreamURI, so the order must not change.
constexpr const char* kTransportNames[3] = {"UDP", "RTSP", "HTTP"};

}  // namespace

// The profile name and the connection data are stored before GetProfiles, because SelectProfile
// looks for that name and the requests go to that device. The result of GetProfiles is not
// checked: the base's Connect runs even when the camera gave no profiles.
HRESULT COnvifDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                              int streamNumber, CODEC_TYPE codec, char* model) {
  netdev::ConnectInFlight inFlight(*this);
  char profile[1024];
  // Text in parentheses within the model names the wanted profile. Without it m_bstrProfileName
  // keeps its value, which after an earlier connection is the name SelectProfile stored.
  GetParenthesized(model, profile, sizeof profile);
  if (profile[0]) {
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    m_bstrProfileName = profile;
  }
  // An earlier AbortSoapRequests may still be in force, so requests are let through again before
  // GetProfiles sends the first one.
  ResumeSoapRequests();
  {
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    m_szLoginRefusal.clear();
  }
  SetConnectInfo(cameraId, address, port, user, password);
  GetProfiles();
  // ReopenStream gives up while this flag is set, so it is cleared before the base's Connect goes
  // on.
  m_bDisconnected = 0;
  return CNetDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
}

HRESULT COnvifDevice::AfterConnect() {
  m_dwStreamThreadType = 0;
  IRTSPClientEx2* client = m_rtsp.Get(0);
  // Both client slots must exist, since the audio setting below goes to each of them; only slot 0
  // is opened here.
  if (!client || !m_rtsp.Get(1)) return E_FAIL;
  const int audio = platform::IniFile::ReadInt(m_szIniPath, m_szModelSection, "rtsp.setup_audio", m_bUseAudio);
  client->SetupAudio(audio);
  m_rtsp.Get(1)->SetupAudio(audio);
  m_bStreamByThreads = 0;
  SyncDeviceTime();
  const int mode =
      platform::IniFile::ReadInt(m_szIniPath, m_szModelSection, "rtp_transport_mode", m_nRequestedTransport.load());
  // A setting of 0 or 1 is taken as it stands and every other value becomes 2, so -1 or 7 gives 2
  // and the index stays within the three transports.
  const int transport = (mode == 0 || mode == 1) ? mode : 2;
  m_nTransport = transport;
  std::string uri, token;
  {
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    // The token is copied under the lock and the lock released before the request, so a slow
    // camera does not hold up other users of the profiles.
    token = m_bstrProfileToken;
  }
  GetStreamUriFor(token.c_str(), transport, &uri);
  std::string refusal;
  {
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    m_szStreamUri[transport] = uri;
    // Read only after the request above, so that a login refused during that exchange is seen
    // here.
    refusal = m_szLoginRefusal;
  }
  // Without a URI there is nothing to open: the reason is the camera's, said here.
  if (uri.empty()) {
    if (refusal.empty())
      NETDEV_LOGW("onvif: camera %d: the camera gave no stream URI", m_nCameraID.load());
    else
      NETDEV_LOGW("onvif: camera %d: no stream URI: the camera refused the login (%s)", m_nCameraID.load(), refusal.c_str());
  }
  const ConnectTarget login = ConnTarget();
  // A missing URI counts as -1 without calling Open, so both kinds of failure take the same path
  // below.
  const int result = uri.empty() ? -1
                                  : client->Open(this, m_nCameraID, m_nHttpPort, uri.c_str(), login.user.c_str(),
                                                 login.password.c_str(), transport, nullptr);
  m_transportRetries.Connected(result >= 0);
  if (result < 0) {
    m_bStreamOpened = 0;
    for (int t = 0; t < 3; ++t) client->SetStreamURI("", t);
  } else {
    m_bStreamOpened = 1;
    OnStreamOpened();
  }
  // Runs after a failed open too, so the format records are filled in either way.
  ApplyRTSPStreamInfo();
  return result < 0 ? E_FAIL : S_OK;
}

// With m_bStreamByThreads set the client is neither given the callbacks here nor started;
// AfterStartRecieve and the base's StartRecieve still run.
HRESULT COnvifDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  // Neither the client nor the event thread starts for an object no host has connected.
  if (!HostConnected()) return E_FAIL;
  if (!m_bStreamByThreads) {
    IRTSPClientEx2* client = m_rtsp.Get();
    if (!client) return E_POINTER;
    // Set before Start, so the first frame already finds them.
    SetHostCallbacks(data, status);
    client->Start(&Relays::Data<&COnvifDevice::OnRtspFrame>, &Relays::Status<&COnvifDevice::OnRtspStatus>);
  }
  AfterStartRecieve();
  CNetDevice::StartRecieve(data, status);
  return S_OK;
}

void COnvifDevice::Disconnect() {
  // Before any request is shut: a Connect on another thread whose request fails must find itself
  // cut, not go on.
  netdev::CutConnects(*this);
  BeforeDisconnect();
  // Set before the requests are aborted, so a reopen whose exchange is cut finds the flag at its
  // next check and gives up.
  m_bDisconnected = 1;
  // A reopen under way on the client's thread ends its exchanges at once.
  AbortSoapRequests();
  // A Connect on another thread may wait in the client's Open, which only Stop cuts: the client
  // stops before the base's Disconnect waits for that Connect.
  COnvifDevice::StopStreamClients();
  CNetDevice::Disconnect();
  // Requests may be sent again once everything has stopped, while m_bDisconnected stays set until
  // the next Connect and keeps reopens away.
  ResumeSoapRequests();
}

void COnvifDevice::StopStreamClients() {
  if (IRTSPClientEx2* client = m_rtsp.Get(); client && !m_bStreamByThreads) client->Stop();
}

netdev::ConnectDeadline COnvifDevice::ConnectLimit() const { return {onvif::kSoapReplyMs, 5}; }

// Closing goes from this class to the base and OpenConnectExchanges goes the other way round, so
// the two mirror each other.
void COnvifDevice::ShutConnectExchanges() {
  AbortSoapRequests();
  CNetDevice::ShutConnectExchanges();
}

void COnvifDevice::OpenConnectExchanges() {
  CNetDevice::OpenConnectExchanges();
  ResumeSoapRequests();
}

// A failed exchange or a reply without a readable time leaves the stored device time as it was.
// Callers are not told, so a missing time does not stop a connection.
void COnvifDevice::SyncDeviceTime() {
  std::string reply;
  if (!AskTimeUnsigned(
          [&](int* status) {
            return SendSoapToDevice(kDeviceServicePath, onvif::BuildGetSystemDateAndTimeRequest(), "GetDateTime", 0,
                                    0, status);
          },
          &reply))
    return;
  SYSTEMTIME t{};
  if (onvif::ParseGetSystemDateAndTimeResponse(reply, &t)) SetDeviceTime(t);
}

int COnvifDevice::QueryCapabilities() {
  SyncDeviceTime();
  const std::string reply =
      SendSoapToDevice(kDeviceServicePath, onvif::BuildGetCapabilitiesRequest("All"), "GetAllCap", 1, 0);
  if (reply.empty()) return 0;
  struct Service {
    const char* category;
    std::string* member;
  } services[] = {{"Media", &m_bstrMediaPath},
                  {"Imaging", &m_bstrImagingPath},
                  {"PTZ", &m_bstrPTZPath},
                  {"Events", &m_bstrEventsPath},
                  {"Extension/DeviceIO", &m_bstrDeviceIOPath}};
  // Each service is handled alone: one that the reply lacks, or whose path is refused, keeps the
  // path stored earlier. The function therefore returns 1 for a reply that named no service at
  // all.
  for (const Service& s : services) {
    const std::string xaddr = onvif::ParseGetCapabilitiesResponse(reply, s.category);
    std::string path;
    if (xaddr.empty() || !onvif::GetUrlPath(xaddr, &path)) continue;
    // The path becomes part of later requests, where a space or a control character would break
    // the request apart.
    if (!onvif::IsSafeRequestPath(path)) {
      NETDEV_LOGW("onvif: %s service path refused", s.category);
      continue;
    }
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    *s.member = path;
  }
  StoreDeviceIOCapabilities(reply);
  return 1;
}

void COnvifDevice::StoreDeviceIOCapabilities(std::string_view reply) {
  // The locals start from the stored counts, so a count the parser does not write keeps its old
  // value.
  int inputs = m_nCapInputConnectors, relays = m_nCapRelayOutputs;
  onvif::ParseDeviceIOCapabilities(reply, &inputs, &relays);
  m_nCapInputConnectors = inputs;
  m_nCapRelayOutputs = relays;
}

// Takes the member by reference and copies it under m_csProfiles, so the caller can use the text
// without the lock while another thread replaces the member. ReopenStream reads the profile token
// through it as well.
std::string COnvifDevice::ServicePath(const std::string& member) {
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  return member;
}

void COnvifDevice::FetchProfiles() {
  const std::string media = ServicePath(m_bstrMediaPath);
  if (!media.empty()) {
    // The reply is parsed into a local list with no lock held and then swapped in whole. The old
    // profile objects die with that assignment, so a raw pointer to a profile must not outlive the
    // lock under which it was taken.
    ProfileList fresh;
    onvif::ParseGetProfilesResponse(
        SendSoapToDevice(media.c_str(), onvif::BuildGetProfilesRequest(), "GetProfiles", 1, 0), &fresh);
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    m_Profiles = std::move(fresh);
  }
}

// Returns 1 only when the list holds a profile and one has been selected. Without a media path
// FetchProfiles sends nothing, and profiles from an earlier fetch still count.
int COnvifDevice::GetProfiles() {
  if (!GetCapabilities()) return 0;
  FetchProfiles();
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  if (m_Profiles.empty()) return 0;
  SelectProfile();
  return 1;
}

void COnvifDevice::SelectProfile() {
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  if (m_Profiles.empty()) return;
  // With no name wanted, the camera's first profile is taken. A wanted name must match exactly,
  // case included.
  const COnvifProfile* chosen = m_Profiles.front().get();
  if (!m_bstrProfileName.empty()) {
    chosen = nullptr;
    for (const auto& p : m_Profiles)
      if (p->m_bstrName && *p->m_bstrName == m_bstrProfileName) {
        chosen = p.get();
        break;
      }
    // A name the camera does not have streams its last profile; the host hears which.
    if (!chosen) {
      chosen = m_Profiles.back().get();
      std::string names;
      for (const auto& p : m_Profiles) names += (names.empty() ? "" : ", ") + p->m_bstrName.value_or("");
      NETDEV_LOGW("onvif: camera %d: no profile named \"%s\" (the camera's: %s): streaming %s, the last", m_nCameraID.load(),
                  m_bstrProfileName.c_str(), names.c_str(), chosen->m_bstrName.value_or("").c_str());
    }
  }
  // Writing the name back makes a later reopen look for the same profile even if the camera lists
  // them in another order. It also means a wrong name from the host is replaced after its warning,
  // not looked for again.
  m_bstrProfileName = chosen->m_bstrName.value_or("");
  m_bstrProfileToken = chosen->m_bstrToken;
  m_bstrVideoSourceToken = chosen->m_bstrSourceToken;
}

// Every step that yields an empty text ends with 0 and leaves *uri untouched. A null uri is
// allowed and only tells whether the camera gives one.
int COnvifDevice::GetStreamUri(const char* token, const char* transportName, std::string* uri) {
  const std::string media = ServicePath(m_bstrMediaPath);
  if (media.empty()) return 0;
  char label[1024];
  std::snprintf(label, sizeof label, "GetStreamUri(%s, %s)", token ? token : "", transportName ? transportName : "");
  const std::string reply =
      SendSoapToDevice(media.c_str(), onvif::BuildGetStreamUriRequest(token, transportName), label, 1, 0);
  const std::string deviceUri = onvif::ParseGetStreamUriResponse(reply);
  if (deviceUri.empty()) return 0;
  std::string rewritten = onvif::RewriteStreamUri(deviceUri, ConnTarget().ip);
  if (rewritten.empty()) return 0;
  // At most 1023 characters are kept.
  if (uri) *uri = rewritten.substr(0, 1023);
  return 1;
}

int COnvifDevice::GetStreamUriFor(const char* token, int transport, std::string* uri) {
  return GetStreamUri(token, kTransportNames[transport < 0 || transport > 2 ? 2 : transport], uri);
}

// Called from OnRtspStatus after the client reports a lost stream. It asks for profiles, time and
// URI afresh, then opens on the same transport, or on the next one when m_bStreamOpened is 0. True
// means the client is open again; false leaves further retries to the client.
bool COnvifDevice::ReopenStream(int code) {
  if (m_bDisconnected || !GetProfiles()) return false;
  SyncDeviceTime();
  // A stream that opened but never delivered (UDP that a firewall or NAT drops, say) failed on its
  // transport as much as a refused Open: were it not counted, each Open that succeeds would grant
  // the transport its retries again and the reopen would never leave it.
  const bool silent = code == 82 && m_bStreamOpened && m_transportRetries.Silent();
  // Fail is asked only for a silent stream. When it reports the retries used up, clearing the flag
  // makes the lines below switch transport in this same call.
  if (silent && m_transportRetries.Fail()) m_bStreamOpened = 0;
  const bool switching = !m_bStreamOpened;
  if (switching) {
    // Cycles 0, 1, 2 and back to 0. The new number is kept even if a later step fails, so the next
    // call, still finding m_bStreamOpened at 0, moves on to the one after it.
    int next = m_nTransport + 1;
    m_nTransport = next > 2 ? 0 : next;
  }
  const int t = m_nTransport;
  std::string uri;
  const std::string token = ServicePath(m_bstrProfileToken);
  // The flag is checked again because the requests above take time, in which a Disconnect may have
  // begun.
  if (m_bDisconnected || !GetStreamUriFor(token.c_str(), t, &uri)) return false;
  {
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    m_szStreamUri[t] = uri;
  }
  IRTSPClientEx2* client = m_rtsp.Get();
  client->SetStreamURI(uri.c_str(), t);
  m_transportRetries.Opening();
  const ConnectTarget login = ConnTarget();
  const int result = client->Open(this, m_nCameraID, m_nHttpPort, uri.c_str(), login.user.c_str(),
                                  login.password.c_str(), t, nullptr);
  if (result >= 0) {
    m_bStreamOpened = 1;
    // A transport that stays silent keeps counting down; a new one, or one that delivered, gets
    // its retries.
    m_transportRetries.Reopened(switching || !silent);
    ApplyRTSPStreamInfo();
    OnStreamOpened();
    return true;
  }
  // A failed Open on a transport that worked before costs it one retry, and only when these are
  // used up does the next call switch. With the flag already 0 nothing is counted, and each call
  // tries another transport.
  if (m_bStreamOpened && m_transportRetries.Fail()) m_bStreamOpened = 0;
  for (int i = 0; i < 3; ++i) client->SetStreamURI("", i);
  return false;
}

void COnvifDevice::ApplyRTSPStreamInfo() {
  IRTSPClientEx2* client = m_rtsp.Get();
  if (!client) return;
  _tagVideoParams* vp = &m_VideoParams;
  // These values stand in for whatever the client leaves unset.
  int fps = 30, width = 640, height = 480;
  client->GetVideoFormat(vp, &fps, &width, &height);
  // The interval is in units of 100 ns: 25 frames per second give 400000 and 30 give 333333. A
  // rate of 0 would divide by zero, so it keeps the earlier interval.
  if (fps > 0) StoreVideoFrameInterval(*vp, 10000000 / fps);
  // A reopen on the client's thread rewrites the format while the host may read it.
  StoreVideoSize(*vp, width, height);
  // Keep the record consistent with the codec and size the client reported.
  StoreVideoBitmap(*vp, FourCCForCodec(LoadVideoFormat(*vp).codec), BitmapImageSize(width, height));
  // A reopen publishes the configuration anew on the client's thread while the host copies it.
  const int size = client->GetVideoExtraDataSize();
  if (size > 0)
    m_VideoExtraData.Publish(*vp, client->GetVideoExtraData(), static_cast<size_t>(size),
                             client->GetVideoExtraFlag());
  else
    StoreVideoExtraDataLen(*vp, size);

  _tagAudioParams* ap = &m_AudioParams;
  netdev::ClientAudioFormat format;
  client->GetAudioFormat(ap, &format.channelValue, &format.bits, &format.rate);
  // Only AAC needs its configuration to describe the format; for other codecs the fields keep
  // their defaults.
  if (LoadAudioCodec(*ap) == CODEC_AUDIO_AAC) {
    format.aacConfig = client->GetAudioExtraData();
    format.aacConfigSize = client->GetAudioExtraDataSize();
  }
  const bool supported = netdev::DescribeClientAudio(ap, format, netdev::kFrameworkWaveRules);
  // The host is warned only if audio is wanted and the stream has some; a codec of 0 stays quiet.
  if (!supported && m_bUseAudio && LoadAudioCodec(*ap) != 0) {
    char text[160];
    // Camera numbers count from 0 and the message from 1, so camera 0 is shown as channel 1.
    std::snprintf(text, sizeof text, "The audio setting used in channel %d is not supported , please change it to another.",
                  m_nCameraID + 1);
    m_pAudioWarnWnd = std::make_unique<netdev::CMsgWindow>(text);
  }
}

// Puts the stored H.264 configuration in front of a key frame and hands the joined frame to the
// host. A result of 0 means the host has not taken it, and OnRtspExtData then forwards the frame
// unchanged.
int COnvifDevice::PrependVideoExtraData(CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length, int fps,
                                        int width, int height, char* data) {
  if (!m_bStreamOpened) return 0;
  // A second piece with the same stamp belongs to a frame already handled and gets no
  // configuration. The stamp is stored before the other checks, so it counts even for a frame that
  // is then left alone.
  if (m_dwLastStampLow == low && m_dwLastStampHigh == high) return 0;
  m_dwLastStampLow = low;
  m_dwLastStampHigh = high;
  if (codec != CODEC_H264 || kind != FRAME_I || !data || length < 5) return 0;
  const auto* frame = reinterpret_cast<const BYTE*>(data);
  // NAL type 7 is a sequence parameter set, for example 0x67 & 0x1F = 7. Such a frame already
  // starts with its configuration.
  if (frame[0] == 0 && frame[1] == 0 && frame[2] == 0 && frame[3] == 1 && (frame[4] & 0x1F) == 7) return 0;
  std::unique_lock<std::mutex> g(m_csExtraData);
  const std::span<const BYTE> extra = m_VideoExtraData.Current();
  if (extra.size() < 5) return 0;
  size_t added = 0;
  // The joined frame must begin with a four-byte start code. A configuration starting 00 00 01
  // gets one zero in front, and one with neither start code is not used.
  if (extra[0] == 0 && extra[1] == 0 && extra[2] == 0 && extra[3] == 1) added = 0;
  else if (extra[0] == 0 && extra[1] == 0 && extra[2] == 1) added = 1;
  else return 0;
  // For example, 30 bytes of configuration with a short start code and a frame of 5000 bytes make
  // 1 + 30 + 5000 = 5031.
  const size_t total = added + extra.size() + static_cast<size_t>(length);
  if (total > kMaxFrameLength) return 0;
  // The buffer only grows, so after the first key frames there is seldom an allocation.
  if (m_KeyFrameBuf.size() < total) m_KeyFrameBuf.resize(total);
  BYTE* out = m_KeyFrameBuf.data();
  if (added) out[0] = 0;
  std::memcpy(out + added, extra.data(), extra.size());
  std::memcpy(out + added + extra.size(), data, static_cast<size_t>(length));
  // The buffer is touched only on the client's frame thread; the lock is not held around the
  // host's callback.
  g.unlock();
  return HostExtData(CODEC_H264, FRAME_I, low, high, static_cast<LONG>(total), fps, width, height,
                     reinterpret_cast<char*>(out))
             ? 1
             : 0;
}

void COnvifDevice::OnRtspFrame(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height,
                               char* data) {
  NoteFrameDelivered();
  HostData(codec, kind, length, fps, width, height, data);
}

void COnvifDevice::OnRtspExtData(CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length, int fps,
                                 int width, int height, char* data) {
  NoteFrameDelivered();
  // Without a host callback for this form there is no use in building the joined frame.
  if (!Callbacks().extData) return;
  if (!PrependVideoExtraData(codec, kind, low, high, length, fps, width, height, data))
    HostExtData(codec, kind, low, high, length, fps, width, height, data);
}

void COnvifDevice::ForwardRtspExtData(CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length, int fps,
                                      int width, int height, char* data) {
  HostExtData(codec, kind, low, high, length, fps, width, height, data);
}

// The host hears of the status first, and only then do codes 80, 82, 92 and 96 start a reopen,
// which runs within this callback. The result tells the client whether the stream is open again or
// its own retry is still needed.
rtsp_client::AfterStatus COnvifDevice::OnRtspStatus(int code) {
  ForwardRtspStatus(code);
  // The host may have released the object inside its callback: it is then being stopped.
  if (m_rtsp.Muted()) return rtsp_client::AfterStatus::kClientRetries;
  const bool reopened = (code == 80 || code == 82 || code == 92 || code == 96) && ReopenStream(code);
  return reopened ? rtsp_client::AfterStatus::kReopened : rtsp_client::AfterStatus::kClientRetries;
}

void COnvifDevice::ForwardRtspStatus(int code) {
  HostStatus(code);
}

ULONG COnvifDevice::NonDelegatingRelease() { return netdev::ReleaseDeviceObject(this, m_cRef); }

// Only signals the stop; the joins follow in StopObjectThreads. Muting comes first, and
// OnRtspStatus checks it before it starts a reopen.
void COnvifDevice::RequestObjectStop() {
  m_rtsp.Mute();
  // A reopen under way on a client's thread stops between its steps.
  m_bDisconnected = 1;
  AbortSoapRequests();
  CNetDevice::RequestObjectStop();
}

void COnvifDevice::StopObjectThreads() {
  m_rtsp.Stop();
  // The flag must be cleared before the wake, or the thread could wake, find it still set and wait
  // again while the join blocks.
  m_bDioThreadRun = 0;
  m_DioWake.Set();
  if (m_hDioThread.joinable()) m_hDioThread.join();
  StopPTZWorker();
  CNetDevice::StopObjectThreads();
}

// Tells whether the caller is on one of the object's own threads, where a join in
// StopObjectThreads would wait for itself.
bool COnvifDevice::OnObjectThread() const {
  return m_rtsp.OnClientThread() || CNetDevice::OnObjectThread();
}

void COnvifDevice::ClearProfiles() {
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  m_Profiles.clear();
}

// Ownership of the profiles moves to this object. The list is cleared afterwards because it would
// otherwise keep null pointers.
void COnvifDevice::AppendProfiles(ProfileList* list) {
  if (!list) return;
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  for (auto& p : *list) m_Profiles.push_back(std::move(p));
  list->clear();
}

size_t COnvifDevice::ProfileCount() {
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  return m_Profiles.size();
}
