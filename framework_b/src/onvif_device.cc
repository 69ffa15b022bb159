#include "framework_b/onvif_device.h"

#include <cstdio>
#include <cstring>

#include "common/base64.h"
#include "common/callback_thread_mark.h"
#include "devbase/connect_cut.h"
#include "framework_a/generic_device.h"
#include "framework_a/onvif_xml.h"
#include "framework_b/soap_exchange.h"
#include "platform/ini_file.h"
#include "platform/log.h"

namespace fwb {
namespace {

constexpr const char* kDeviceServicePath = "onvif/device_service";
constexpr const char* kTransportNames[3] = {"UDP", "RTSP", "HTTP"};

// 1 selects the RTSP entry, 2 the HTTP entry, every other value the UDP entry.
int TransportIndex(int mode) { return (mode == 1 || mode == 2) ? mode : 0; }

}  // namespace

template <class Base>
OnvifLayer<Base>::OnvifLayer(const BuildOptions& options) : Base(options) {}

template <class Base>
OnvifLayer<Base>::~OnvifLayer() {
  m_rtsp.Mute();
  m_exchanges.ShutdownAll();
  // The forwarding callbacks reach this layer: no client thread may still call them once it is
  // gone (the bases destroy the clients only later).
  m_rtsp.Stop();
}

HRESULT COnvifDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  if (!caps) return E_POINTER;
  caps->bAudio = 1;
  caps->bPTZ = 0;
  caps->bDio = 0;
  return S_OK;
}

template <class Base>
HRESULT OnvifLayer<Base>::Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                              int streamNumber, CODEC_TYPE codec, char* model) {
  netdev::ConnectInFlight inFlight(*this);
  m_exchanges.Reset();
  SetConnectInfo(cameraId, address, port, user, password);
  return CNetDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
}

template <class Base>
netdev::ConnectDeadline OnvifLayer<Base>::ConnectLimit() const {
  return {kFirstDataWaitMs, 6};
}

template <class Base>
void OnvifLayer<Base>::ShutConnectExchanges() {
  m_exchanges.ShutdownAll();
  Base::ShutConnectExchanges();
}

template <class Base>
void OnvifLayer<Base>::OpenConnectExchanges() {
  Base::OpenConnectExchanges();
  m_exchanges.Reset();
}

template <class Base>
HRESULT OnvifLayer<Base>::AfterConnect() {
  m_dwStreamThreadType = 0;
  IRTSPClientEx2* client = m_rtsp.Get(0);
  if (!client || !m_rtsp.Get(1)) return E_FAIL;
  const int audio = platform::IniFile::ReadInt(m_szIniPath, m_szModelSection, "rtsp.setup_audio", m_bUseAudio);
  client->SetupAudio(audio);
  m_rtsp.Get(1)->SetupAudio(audio);
  m_bStreamByThreads = 0;
  const int mode =
      platform::IniFile::ReadInt(m_szIniPath, m_szModelSection, "rtp_transport_mode", m_nRequestedTransport.load());
  const int index = TransportIndex(mode);
  GetCapabilities();
  const std::string token = ServicePath(m_bstrProfileToken);
  std::string uri;
  if (GetStreamUri(token.c_str(), kTransportNames[index], &uri)) {
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    m_szStreamUri[index] = uri;
  }
  uri = StreamUri(index);
  m_bSecondClientInUse = 0;
  const int result =
      m_rtsp.Get()->Open(RelayContext(), m_nCameraID, m_nHttpPort, uri.c_str(), m_szUser, m_szPassword, mode,
                          Options().openWithProfileToken ? token.c_str() : nullptr);
  m_nTransport = mode;
  m_transportRetries.Connected(result >= 0);
  this->::COnvifDevice::ApplyRTSPStreamInfo();
  return result;
}

template <class Base>
void OnvifLayer<Base>::SyncDeviceTime() {
  // The builds without WS-Security keep no device time.
  if (Options().basicSoapOnly || Options().soapWithoutSecurity) return;
  const std::string request = onvif::BuildGetSystemDateAndTimeRequest();
  // Unsigned first: a token is dated by the clock this request is to read, so a device whose
  // clock is off refuses a signed one. Only a device that asks the login for its time is asked
  // signed, by the clock the object has.
  std::string reply;
  if (!this->AskTimeUnsigned(
          [&](int* status) { return SendSoapToDevice(kDeviceServicePath, request, "GetDateTime", 0, status); },
          &reply) &&
      m_pfnInsertSec)
    reply = SendSoapToDevice(kDeviceServicePath, request, "GetDateTime", 1);
  SYSTEMTIME t{};
  if (onvif::ParseGetSystemDateAndTimeResponse(reply, &t)) this->SetDeviceTime(t);
}

template <class Base>
void OnvifLayer<Base>::GetCapabilities() {
  SyncDeviceTime();
  struct Service {
    const char* category;
    const char* label;
    std::string* member;
  } services[] = {{"Media", "GetMediaCap", &m_bstrMediaPath}, {"Imaging", "GetImagingCap", &m_bstrImagingPath}};
  for (const Service& s : services) {
    const std::string xaddr = onvif::ParseGetCapabilitiesResponse(
        SendSoapToDevice(kDeviceServicePath, onvif::BuildGetCapabilitiesRequest(s.category), s.label, 1),
        s.category);
    if (xaddr.empty()) continue;
    std::string path;
    if (!onvif::GetUrlPath(xaddr, &path)) path.clear();
    // A path that cannot go into a request line is kept out as if the address had none.
    if (!onvif::IsSafeRequestPath(path)) {
      NETDEV_LOGW("onvif: %s service path refused", s.category);
      path.clear();
    }
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    *s.member = path;
  }
  const std::string media = ServicePath(m_bstrMediaPath);
  if (media.empty()) return;
  ProfileList fresh;
  onvif::ParseGetProfilesResponse(SendSoapToDevice(media.c_str(), onvif::BuildGetProfilesRequest(), "GetProfiles", 1),
                                  &fresh);
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  m_Profiles = std::move(fresh);
  SelectProfile();
}

template <class Base>
int OnvifLayer<Base>::GetStreamUri(const char* token, const char* transportName, std::string* uri) {
  const std::string media = ServicePath(m_bstrMediaPath);
  if (media.empty()) return 0;
  char label[1024];
  std::snprintf(label, sizeof label, "GetStreamUri(%s, %s)", token ? token : "", transportName ? transportName : "");
  const std::string deviceUri = onvif::ParseGetStreamUriResponse(
      SendSoapToDevice(media.c_str(), onvif::BuildGetStreamUriRequest(token, transportName), label, 1));
  if (deviceUri.empty()) return 0;
  // The stream goes to the address the host connected to, whatever host the reply names, so the
  // stream login reaches only the camera.
  const std::string rewritten = onvif::RewriteStreamUri(deviceUri, this->ConnTarget().ip);
  if (rewritten.empty() || rewritten.size() > 1023) return 0;
  if (uri) *uri = rewritten;
  return 1;
}

template <class Base>
bool OnvifLayer<Base>::ReopenStream(int code) {
  GetCapabilities();
  if (ServicePath(m_bstrMediaPath).empty()) return false;
  const std::string token = ServicePath(m_bstrProfileToken);
  for (int t = 0; t < 3; ++t) {
    std::string uri;
    if (!GetStreamUri(token.c_str(), kTransportNames[t], &uri)) continue;
    {
      std::lock_guard<std::recursive_mutex> g(m_csProfiles);
      m_szStreamUri[t] = uri;
    }
    m_rtsp.Get()->SetStreamURI(uri.c_str(), t);
  }
  // A stream that connects but never delivers (UDP that a firewall or NAT drops, say) would be
  // reconnected on that transport for ever. Only a transport the host or the INI named is
  // cycled: with any other value the client tries UDP and then TCP by itself.
  const int current = m_nTransport;
  if (code != 82 || current < 0 || current > 2) return false;
  if (!m_transportRetries.Lost()) return false;
  for (int step = 1; step <= 3; ++step) {
    const int next = (current + step) % 3;
    const std::string uri = StreamUri(next);
    if (uri.empty()) continue;
    NETDEV_LOGI("onvif: no frame over %s; the stream goes over %s", kTransportNames[current], kTransportNames[next]);
    m_nTransport = next;
    m_transportRetries.Reopened(true);
    return m_rtsp.Get()->Open(RelayContext(), m_nCameraID, m_nHttpPort, uri.c_str(), m_szUser, m_szPassword, next,
                              Options().openWithProfileToken ? token.c_str() : nullptr) >= 0;
  }
  return false;
}

template <class Base>
std::string OnvifLayer<Base>::StreamUri(int transport) {
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  return (transport >= 0 && transport < 3) ? m_szStreamUri[transport] : std::string();
}

template <class Base>
std::string OnvifLayer<Base>::SelectedProfileName() { return ServicePath(m_bstrProfileName); }

template <class Base>
HRESULT OnvifLayer<Base>::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  if (!m_bStreamByThreads) {
    IRTSPClientEx2* client = m_rtsp.Get(0);
    IRTSPClientEx2* second = m_rtsp.Get(1);
    if (!client) return E_POINTER;
    if (m_bSecondClientInUse && !second) return E_POINTER;
    // Stored before the clients start, so the first frame and code already reach the host.
    this->SetHostCallbacks(data, status);
    const PFN_DATA_CALLBACK frames = &Relays::template Data<&Base::OnRtspFrame>;
    const PFN_STATUS_CALLBACK codes = &Relays::template Status<&OnvifLayer::OnRtspStatusReopening>;
    client->Start(frames, codes);
    if (m_bSecondClientInUse) second->Start(frames, codes);
  }
  CNetDevice::StartRecieve(data, status);
  return S_OK;
}

template <class Base>
void OnvifLayer<Base>::Disconnect() {
  // Before any request is shut: a Connect on another thread whose request fails must find itself
  // cut, not go on.
  netdev::CutConnects(*this);
  // A reopen under way on the client's thread ends its exchanges at once.
  m_exchanges.ShutdownAll();
  // A Connect on another thread may wait in a client's Open, which only Stop cuts: the clients
  // stop before the base's Disconnect waits for that Connect.
  OnvifLayer<Base>::StopStreamClients();
  CNetDevice::Disconnect();
  m_exchanges.Reset();
}

template <class Base>
void OnvifLayer<Base>::StopStreamClients() {
  if (m_bStreamByThreads) return;
  if (IRTSPClientEx2* client = m_rtsp.Get(0)) client->Stop();
  if (IRTSPClientEx2* second = m_rtsp.Get(1); second && m_bSecondClientInUse) second->Stop();
}

template <class Base>
HRESULT OnvifLayer<Base>::SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) {
  if (m_bStreamByThreads) return S_OK;
  IRTSPClientEx2* client = m_rtsp.Get(0);
  IRTSPClientEx2* second = m_rtsp.Get(1);
  if (!client) return E_POINTER;
  const PFN_EXT_DATA_CALLBACK relay = &Relays::template ExtData<&OnvifLayer::OnRtspExtDataNoted>;
  client->SetExtDataCallback(relay);
  if (m_bSecondClientInUse && second) second->SetExtDataCallback(relay);
  this->SetHostExtDataCallback(callback);
  return S_OK;
}

template <class Base>
bool OnvifLayer<Base>::OnObjectThread() const {
  return m_rtsp.OnClientThread() || Base::OnObjectThread();
}

template <class Base>
void OnvifLayer<Base>::RequestObjectStop() {
  m_rtsp.Mute();
  // A reopen under way on a client's thread ends its exchanges at once.
  m_exchanges.ShutdownAll();
  Base::RequestObjectStop();
}

template <class Base>
void OnvifLayer<Base>::StopObjectThreads() {
  // On a client's own thread (a Release inside its callback never gets here: the joiner does)
  // Stop only asks the client to end.
  m_rtsp.Stop();
  Base::StopObjectThreads();
}

template <class Base>
void OnvifLayer<Base>::OnRtspExtDataNoted(CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length, int fps,
                                          int width, int height, char* data) {
  this->NoteFrameDelivered();
  this->HostExtData(codec, kind, low, high, length, fps, width, height, data);
}

template <class Base>
rtsp_client::AfterStatus OnvifLayer<Base>::OnRtspStatusReopening(int code) {
  this->ForwardRtspStatus(code);
  // Released (or its stop asked) inside the host's callback: no camera exchange for a stream
  // nobody wants; the joiner destroys the object once this returns.
  const bool reopened = !m_rtsp.Muted() && (code == 82 || code == 92 || code == 96) && ReopenStream(code);
  return reopened ? rtsp_client::AfterStatus::kReopened : rtsp_client::AfterStatus::kClientRetries;
}

// ---- SOAP ----

template <class Base>
std::string OnvifLayer<Base>::SendSoapRequest(const char* ip, int port, const char* user, const char* password,
                                          const char* path, const std::string& request, const std::string& label,
                                          int useSecurity, int* status) {
  // Without WS-Security every request carries Basic, even with empty credentials, and a refusal
  // is this build's answer: nothing is sent again.
  if (Options().basicSoapOnly)
    return PostSoapRequest(ip, port, "Authorization: Basic " + Base64Credentials(user, password), path, request, label,
                           status);
  std::string text = request;
  if (m_pfnInsertSec && useSecurity && !Options().soapWithoutSecurity) {
    // A copy: a reopen on the client's thread stamps the clock anew while a host thread signs.
    const SYSTEMTIME deviceTime = this->DeviceTime();
    char* secured = m_pfnInsertSec(user ? user : "", password ? password : "", &deviceTime, text.c_str());
    if (secured) {
      if (*secured) text = secured;
      m_pfnFreeSec(secured);
    }
  }
  std::string reply = PostSoapRequest(ip, port, "", path, text, label, status);
  if (reply.empty() || reply.find("NotAuthorized") != std::string::npos)
    reply = PostSoapRequest(ip, port, "Authorization: Basic " + Base64Credentials(user, password), path, text, label,
                            status);
  return reply;
}

template <class Base>
std::string OnvifLayer<Base>::SendSoapToDevice(const char* path, const std::string& request, const std::string& label,
                                           int useSecurity, int* status) {
  const auto t = this->ConnTarget();
  return SendSoapRequest(t.ip.c_str(), t.port, t.user.c_str(), t.password.c_str(), path, request, label, useSecurity,
                         status);
}

template <class Base>
std::string OnvifLayer<Base>::PostSoapRequest(const char* ip, int port, const std::string& extraHeader, const char* path,
                                          const std::string& request, const std::string& label, int* status) {
  onvif::SoapExchange ex;
  const std::string p = path ? path : "";
  if (ip && *ip && onvif::IsSafeRequestPath(p))
    ex = PostSoapExchange(ip, port,
                          Options().basicSoapOnly ? BuildBasicSoapPost(p, ip, request, extraHeader)
                                                  : onvif::BuildSoapPost(p, ip, request, extraHeader),
                          &m_exchanges, Options().soapBodyFromFirstTag ? "<" : "<?xml");
  else
    NETDEV_LOGW("onvif: request %s not sent: no address or an unusable service path", label.c_str());
  if (status) *status = ex.status;
  WriteSoapLog(ip ? ip : "", port, label, ex.status, ex.reply);
  return ex.reply;
}

template class OnvifLayer<::COnvifDevice>;
template class OnvifLayer<::CGenericCamDevice>;

}  // namespace fwb
