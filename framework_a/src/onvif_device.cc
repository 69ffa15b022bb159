/*
 * Creates and tears down the ONVIF device object, answers small host queries and carries its SOAP
 * requests to the camera. SendSoapToDevice copies the current target, SendSoapRequest adds the
 * security and addressing parts, and PostSoapRequest sends the text, logs the outcome and notes a
 * login refusal. The target and the unsigned-time flag are shared under m_csConn, the profile name
 * and the refusal text under m_csProfiles.
 */
#include "framework_a/onvif_device.h"

#include <cstdio>
#include <cstring>

#include "common/base64.h"
#include "framework_a/onvif_xml.h"
#include "platform/ini_file.h"
#include "platform/log.h"

namespace {
// An address inside this module, to find the module's own file.
const int kModuleAnchor = 0;
}  // namespace

// The ini path has to be set before LoadModelList reads the brand name from it.
COnvifDevice::COnvifDevice(const BuildOptions& build) : CNetDevice("ONVIF", "", "", 0), m_build(build) {
  const std::string module = platform::ModulePathOf(&kModuleAnchor);
  m_szIniPath = platform::ReplaceExtension(module, ".ini");
  LoadModelList();
  // The result may be ignored: without the add-on both function pointers stay null and
  // SendSoapRequest leaves the security part out.
  BindSecurityAddOn(platform::DirName(module) + "onvif_cam_sec.so");
}

COnvifDevice::~COnvifDevice() {
  // The threads of the object end before anything they touch goes.
  m_bDioThreadRun = 0;
  // Clearing the flag alone would not end a pause in progress, and the join would last until it
  // ran out.
  m_DioWake.Set();
  m_soapSockets.ShutdownAll();
  if (m_hDioThread.joinable()) m_hDioThread.join();
  StopPTZWorker();
  m_rtsp.Release();
  ClearDeviceInfos();
}

// Each cast selects the base subobject of that interface, so the pointer handed out has the right
// layout. Other ids go to the base class.
HRESULT COnvifDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevBrandInfo) return GetInterface(static_cast<IQVNetDevBrandInfo*>(this), out);
  if (iid == IID_IQVNetDevExtDataCallback) return GetInterface(static_cast<IQVNetDevExtDataCallback*>(this), out);
  if (iid == IID_IQVNetDevDriverInfo) return GetInterface(static_cast<IQVNetDevDriverInfo*>(this), out);
  if (iid == IID_IQVNetDevStreamProfile) return GetInterface(static_cast<IQVNetDevStreamProfile*>(this), out);
  if (iid == IID_IQVNetDevImaging) return GetInterface(static_cast<IQVNetDevImaging*>(this), out);
  return CNetDevice::NonDelegatingQueryInterface(iid, out);
}

// ---- object and small interface methods ----

void COnvifDevice::LoadModelList() {
  // The cut at 1023 characters means a 1024-byte buffer holds the name with its terminator.
  // GetBrandNames and GetDriverName copy without a size, so their callers must supply that much.
  m_szBrandName = platform::IniFile::ReadString(m_szIniPath, "brand", "name", "ONVIF").substr(0, 1023);
  ClearSupportedModelList();
  AddModelToSupportedList("Model");
}

void COnvifDevice::SetIniPath(const std::string& path) {
  m_szIniPath = path;
  LoadModelList();
}

// Binds both functions or neither. The old pointers are cleared before the library closes, because
// they point into it. An empty path just unbinds and returns false.
bool COnvifDevice::BindSecurityAddOn(const std::string& path) {
  m_pfnInsertSec = nullptr;
  m_pfnFreeSec = nullptr;
  m_hSecLib.Close();
  if (path.empty() || !m_hSecLib.Open(path)) return false;
  auto insert = m_hSecLib.Function<PFN_InsertSec>("InsertSec");
  auto release = m_hSecLib.Function<PFN_FreeSec>("FreeSec");
  // A text from InsertSec has to go back through FreeSec, so one without the other is of no use.
  if (!insert || !release) {
    m_hSecLib.Close();
    return false;
  }
  m_pfnInsertSec = insert;
  m_pfnFreeSec = release;
  return true;
}

HRESULT COnvifDevice::GetBrandNames(char** names) {
  // The caller passes a pointer to its own buffer; nothing is allocated here.
  if (!names || !*names) return E_POINTER;
  if (m_szBrandName.empty()) return E_FAIL;
  std::strcpy(*names, m_szBrandName.c_str());
  return S_OK;
}

HRESULT COnvifDevice::GetDriverName(char* out) {
  if (!out) return E_POINTER;
  std::strcpy(out, m_szBrandName.c_str());
  return S_OK;
}

// Puts the configured brand in place of the base class's "ONVIF" prefix: with brand "ABC", a base
// text "ONVIF-1" becomes "ABC-1".
HRESULT COnvifDevice::GetSupportedIPCamModel(int index, char* text) {
  if (!text) return E_POINTER;
  char base[128] = {};
  HRESULT hr = CNetDevice::GetSupportedIPCamModel(index, base);
  if (FAILED(hr)) return hr;
  const size_t skip = std::strlen("ONVIF");
  // A base text of five characters or fewer leaves nothing after the prefix, so the pointer is not
  // moved past its end.
  const std::string rest = std::strlen(base) > skip ? base + skip : "";
  std::snprintf(text, kSupportedModelTextSize, "%s%s", m_szBrandName.c_str(), rest.c_str());
  return S_OK;
}

HRESULT COnvifDevice::QueryStreamMode(int, int* driverMode) {
  m_dwStreamThreadType = 0;
  if (driverMode) *driverMode = 0;
  return S_OK;
}

HRESULT COnvifDevice::LoadRTSPClient(char* path) {
  // S_OK whatever was found: without its clients the object's Connect fails.
  m_rtsp.Load(path, 2);
  return S_OK;
}

HRESULT COnvifDevice::SetRTSPCommand(char* text) {
  if (!text) return E_POINTER;
  // A reopen on the client's thread selects the profile by this name and writes it back.
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  m_bstrProfileName = text;
  return S_OK;
}

HRESULT COnvifDevice::SetRTSPTransport(int mode) {
  m_nRequestedTransport = mode;
  return S_OK;
}

HRESULT COnvifDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  if (!caps) return E_POINTER;
  caps->bAudio = 1;
  caps->bPTZ = 1;
  caps->bDio = m_bDioSupported;
  return S_OK;
}

HRESULT COnvifDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams*) {
  if (!video) return E_POINTER;
  // These values stand if GetDefaultVideoProps changes nothing. The audio structure is not filled.
  CODEC_TYPE codec = CODEC_H264;
  int width = 0, height = 0;
  GetDefaultVideoProps(&codec, &width, &height);
  StoreVideoCodec(*video, codec);
  StoreVideoSize(*video, width, height);
  return S_OK;
}

HRESULT COnvifDevice::SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) {
  if (m_bStreamByThreads) return S_OK;
  IRTSPClientEx2* client = m_rtsp.Get();
  if (!client) return E_POINTER;
  // The client calls the object's relay, not the host's function, so OnRtspExtData sees the data
  // first.
  client->SetExtDataCallback(&Relays::ExtData<&COnvifDevice::OnRtspExtData>);
  SetHostExtDataCallback(callback);
  return S_OK;
}

void COnvifDevice::SetConnectInfo(int cameraId, const char* ip, int port, const char* user, const char* password) {
  ConnectTarget t{cameraId, ip ? ip : "", port, user ? user : "", password ? password : ""};
  std::lock_guard<std::mutex> g(m_csConn);
  // The refusal belongs to one address and port. Moving from port 80 to 8080 clears it, while a
  // new user or password does not, since the question is asked without a login.
  if (t.ip != m_conn.ip || t.port != m_conn.port) m_bUnsignedTimeRefused = false;
  m_conn = std::move(t);
}

// Runs the caller's exchange unless this device has already refused it. The lock is released
// during the exchange, so a slow device does not block threads that need the target. False means
// refused; true only means not refused, so the reply may still be empty.
bool COnvifDevice::AskTimeUnsigned(const std::function<std::string(int* status)>& exchange, std::string* reply) {
  ConnectTarget asked;
  {
    std::lock_guard<std::mutex> g(m_csConn);
    if (m_bUnsignedTimeRefused) return false;
    asked = m_conn;
  }
  int status = 0;
  std::string answer = exchange(&status);
  if (IsLoginRefusal(status, answer)) {
    std::lock_guard<std::mutex> g(m_csConn);
    // A refusal from the device asked, not from one the object has been pointed at since.
    if (asked.ip == m_conn.ip && asked.port == m_conn.port) m_bUnsignedTimeRefused = true;
    return false;
  }
  if (reply) *reply = std::move(answer);
  return true;
}

// The text is searched as well as the status, because a SOAP fault can report the refusal under
// another code, such as 400.
bool COnvifDevice::IsLoginRefusal(int status, const std::string& reply) {
  return status == 401 || status == 403 || reply.find("NotAuthorized") != std::string::npos;
}

void COnvifDevice::SetCredentials(const char* user, const char* password) {
  std::string u = user ? user : "", p = password ? password : "";
  std::lock_guard<std::mutex> g(m_csConn);
  m_conn.user = std::move(u);
  m_conn.password = std::move(p);
}

// Returns a copy made under the lock, so address and login belong together and can be used without
// holding it.
COnvifDevice::ConnectTarget COnvifDevice::ConnTarget() const {
  std::lock_guard<std::mutex> g(m_csConn);
  return m_conn;
}

// Copies the text between the first "(" and the next ")", cut to fit: "Cam (AB12)" with size 4
// gives "AB1". Without a complete pair out becomes an empty string.
void COnvifDevice::GetParenthesized(const char* text, char* out, int size) {
  if (!out || size <= 0) return;
  out[0] = '\0';
  if (!text) return;
  const char* open = std::strchr(text, '(');
  if (!open) return;
  const char* close = std::strchr(open + 1, ')');
  if (!close) return;
  size_t n = std::min<size_t>(static_cast<size_t>(close - open - 1), static_cast<size_t>(size - 1));
  std::memcpy(out, open + 1, n);
  out[n] = '\0';
}

// ---- SOAP transport ----

std::string COnvifDevice::SendSoapRequest(const char* ip, int port, const char* user, const char* password,
                                          const char* path, const std::string& request, const std::string& label,
                                          int useSecurity, int useWsAddressing, int* status) {
  std::string text = request;
  if (m_pfnInsertSec && useSecurity) {
    // The add-on is given the device's time, because a WS-Security timestamp is judged by the
    // receiver's clock.
    const SYSTEMTIME deviceTime = DeviceTime();
    char* signed_ = m_pfnInsertSec(user ? user : "", password ? password : "", &deviceTime, text.c_str());
    if (signed_) {
      // The result is copied before it is freed; an empty one keeps the request as it was.
      if (*signed_) text = signed_;
      m_pfnFreeSec(signed_);
    }
  }
  if (useWsAddressing) {
    const std::string address = std::string("http://") + (ip ? ip : "") + "/" + (path ? path : "");
    text = onvif::AddWsAddressingHeader(text, address);
  }
  // The first attempt has no Authorization header. An empty reply or a NotAuthorized fault leads
  // to one more attempt with Basic credentials, and status then describes that second attempt.
  std::string reply = PostSoapRequest(ip, port, "", path, text, label, status);
  if (reply.empty() || reply.find("NotAuthorized") != std::string::npos) {
    const std::string header = "Authorization: Basic " + Base64Credentials(user, password);
    reply = PostSoapRequest(ip, port, header, path, text, label, status);
  }
  return reply;
}

std::string COnvifDevice::SendSoapToDevice(const char* path, const std::string& request, const std::string& label,
                                           int useSecurity, int useWsAddressing, int* status) {
  const ConnectTarget t = ConnTarget();
  return SendSoapRequest(t.ip.c_str(), t.port, t.user.c_str(), t.password.c_str(), path, request, label, useSecurity,
                         useWsAddressing, status);
}

std::string COnvifDevice::PostSoapRequest(const char* ip, int port, const std::string& extraHeader, const char* path,
                                          const std::string& request, const std::string& label, int* status) {
  // If nothing is sent, this object keeps its initial values, and they still pass through the log
  // and back to the caller.
  onvif::SoapExchange ex;
  const std::string p = path ? path : "";
  if (ip && *ip && onvif::IsSafeRequestPath(p))
    ex = ExchangeSoap(ip, port, onvif::BuildSoapPost(p, ip, request, extraHeader));
  else
    NETDEV_LOGW("onvif: request %s not sent: no address or an unusable service path", label.c_str());
  if (status) *status = ex.status;
  WriteSoapLog(ip ? ip : "", port, label, ex.status, ex.reply);
  NoteSoapOutcome(label, ex.status, ex.reply);
  return ex.reply;
}

// Keeps the latest refusal as text, for example "GetProfiles answered HTTP 400 NotAuthorized".
// Later successes do not clear it.
void COnvifDevice::NoteSoapOutcome(const std::string& label, int httpCode, const std::string& reply) {
  const bool fault = reply.find("NotAuthorized") != std::string::npos;
  if (httpCode != 401 && !fault) return;
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  m_szLoginRefusal = label + " answered HTTP " + std::to_string(httpCode) + (fault ? " NotAuthorized" : "");
}

// Handing over m_soapSockets lets another thread shut down an exchange that is still waiting, as
// the destructor does.
onvif::SoapExchange COnvifDevice::ExchangeSoap(const char* ip, int port, const std::string& bytes) {
  return onvif::PostSoap(ip, port, bytes, &m_soapSockets);
}

void COnvifDevice::WriteSoapLog(const char* ip, int port, const std::string& label, int httpCode,
                                const std::string& reply) {
  onvif::AppendSoapLog(platform::HostFolder(), onvif::FormatSoapLogRecord(platform::GetLocalTimeNow(), m_nCameraID,
                                                                          ip ? ip : "", port, label, httpCode, reply));
}

