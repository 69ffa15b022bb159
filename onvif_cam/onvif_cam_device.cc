/*
 * Turns the host's calls into SOAP exchanges with one ONVIF camera and feeds the outcomes back as
 * status codes, log records and a profile list. Requests to the connected device take its address
 * and login in SendSoapToDevice, are signed and addressed in SendSoapRequest, and go out through
 * Exchange, which also logs them. QueryCapabilities has to find the service paths first, because
 * profile loading and stream addresses depend on them. The paths and the profile list are guarded
 * by m_csProfiles, while m_reports decides whether a status may still reach the host between
 * Connect and Disconnect.
 */
#include "onvif_cam_device.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/base64.h"
#include "common/http_digest.h"
#include "platform/ini_file.h"
#include "platform/log.h"

namespace onvifcam {
namespace {

constexpr const char* kDeviceServicePath = "onvif/device_service";
constexpr size_t kSearchDatagramSize = 10000;
// An address inside this module, to find the module's own folder.
const int kModuleAnchor = 0;

// The steady clock does not jump when the system time is set, so intervals measured with it stay
// right. The value has no meaning as a time of day.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Cuts the text to size - 1 bytes and ends it with a NUL; a cut still returns S_OK. With size 5,
// "ONVIF" becomes "ONVI". The size is tested first because a value of zero or less would turn into
// a huge count in the cast.
HRESULT CopyText(const std::string& text, char* buffer, int size) {
  if (size <= 0) return E_INVALIDARG;
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return S_OK;
}

// The size query and the text query both build their answer here, so the two agree for the same
// profile.
std::string CodecCapText(const ::COnvifProfile& p) {
  return std::string("Compression format=") + MapOnvifEncodingName(p.m_bstrEncoding.c_str()) + "\r\n";
}

}  // namespace

COnvifDevice::COnvifDevice() {
  // Registered from construction on, because InitProfileCtrl can send requests without a Connect
  // and ReportHttpStatus calls the host only for a registered object.
  m_reports.Add(this);
  // One more move may wait than in generation A; the worker ends on code 23.
  m_nPTZQueueLimit = 3;
  m_nPTZQuitCode = 23;
  // The path is looked up from an address inside this module, so it names the module and not the
  // host program that loaded it.
  const std::string module = platform::ModulePathOf(&kModuleAnchor);
  m_szOnvifIniPath = platform::DirName(module) + "onvif_cam.ini";
  SetHostIniPaths(platform::HostFolder() + kModelListFileName, platform::HostFolder() + "QVNetDevice.ini");
  // The brand name only: the supported models are the ones the host's settings list.
  m_szBrandName = platform::IniFile::ReadString(m_szIniPath, "brand", "name", "ONVIF").substr(0, 1023);
  ClearSupportedModelList();
  LoadModelListFromeINIFile(m_szDeviceName);
}

COnvifDevice::~COnvifDevice() {
  // The threads that call this class's overrides end while it still exists: the RTSP client's
  // first (a reopen on its thread sends this class's requests), muted so that nothing reaches the
  // host once it released the object.
  RequestObjectStop();
  StopObjectThreads();
  StopIoThread();
  StopPTZWorker();
  // Runs after the threads have been stopped, so none of them can still be using a record of the
  // list.
  ClearProfiles();
}

void COnvifDevice::SetHostIniPaths(const std::string& hostIni, const std::string& settingIni) {
  m_szHostIniPath = hostIni;
  m_szSettingIniPath = settingIni;
  // The switch is read here and kept: a change of event_log in the file takes effect at the next
  // call of this method.
  m_bEventLog = platform::IniFile::ReadInt(m_szSettingIniPath, "Setting", "event_log", 0) != 0 ? 1 : 0;
}

HRESULT COnvifDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  // Just the interface added by this class is answered here. The cast picks the right base part of
  // the object, since with two base classes their addresses differ.
  if (iid == IID_IQVNetDevExtStatusCallback)
    return GetInterface(static_cast<IQVNetDevExtStatusCallback*>(this), out);
  return ::COnvifDevice::NonDelegatingQueryInterface(iid, out);
}

HRESULT COnvifDevice::GetIPCamCaps(int index, _tagIPCAM_SUPPORTED_CAPS* caps) {
  if (!caps) return E_POINTER;
  char key[32];
  // Index 3 reads the key "Model3Audio". The index is not checked against the model list; one
  // without a key gets the default 1, audio present.
  std::snprintf(key, sizeof key, "Model%dAudio", index);
  caps->bAudio = platform::IniFile::ReadInt(m_szHostIniPath, "ONVIF", key, 1);
  caps->bPTZ = 1;
  caps->bDio = m_bDioSupported;
  return S_OK;
}

HRESULT COnvifDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user,
                              char* password, int streamNumber, CODEC_TYPE codec, char* model) {
  // Has to precede the framework's Connect: a Disconnect took the object out of m_reports, and
  // failures during the new connection would otherwise not reach the host.
  m_reports.Add(this);
  return ::COnvifDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
}

void COnvifDevice::Disconnect() {
  // A host disconnecting from inside a report does not wait for another thread's report, which
  // may itself be waiting for this one's end.
  if (netdev::CallbackTargets::HeldHere(this))
    m_reports.Close(this);
  else
    m_reports.Remove(this);
  ::COnvifDevice::Disconnect();
}

HRESULT COnvifDevice::SetExtStatusCallback(PFN_EXT_STATUS_CALLBACK callback) {
  // Stored before the report, so that the first message already goes through the new callback.
  // With NULL the report falls back to the plain status code.
  m_pfnExtStatus = callback;
  ReportEventSupport();
  return S_OK;
}

void COnvifDevice::ReportEventSupport() {
  const std::string text =
      m_bWSPullPointSupport ? "Event notifications are supported." : "Event notifications are not supported.";
  if (m_bEventLog) WriteTextLog(text);
  // The silent argument makes this code 0. Status 0 without it would be reported as
  // kStatusRequestFailed, although the text is mere information.
  ReportHttpStatus(0, text, 1);
}

// ---- search ----

bool COnvifDevice::IsDeviceExcludedFromSearchRequest(const char* manufacturer) {
  return onvif::IsDeviceExcludedFromSearchRequest(m_szOnvifIniPath, manufacturer);
}

HRESULT COnvifDevice::SearchIPCam(int option, int* count) {
  return SearchInOnvifCamForm(option, count, kSearchDatagramSize);
}

// ---- transport ----

std::string COnvifDevice::SendSoapRequest(const char* ip, int port, const char* user, const char* password,
                                          const char* path, const std::string& request, const std::string& label,
                                          int useSecurity, int useWsAddressing, int* status, int reportStatus,
                                          int waitSeconds) {
  // Works on a copy in a fixed order: security header, addressing header, then the exchange. The
  // finished text is kept so that the same body can be sent again after a 401.
  std::string text = request;
  if (m_pfnInsertSec && useSecurity) {
    // The security header is stamped with the camera's clock and not the host's, since a device
    // may refuse a timestamp too far from its own time.
    const SYSTEMTIME deviceTime = DeviceTime();
    std::lock_guard<std::mutex> g(m_csSoap);
    char* signed_ = m_pfnInsertSec(user ? user : "", password ? password : "", &deviceTime, text.c_str());
    if (signed_) {
      // An empty result leaves the request unsigned. The text is copied before the add-on's buffer
      // goes back through its own free function, which is needed for an empty result too.
      if (*signed_) text = signed_;
      m_pfnFreeSec(signed_);
    }
  }
  if (useWsAddressing) {
    const std::string address = std::string("http://") + (ip ? ip : "") + "/" + (path ? path : "");
    text = onvif::AddWsAddressingHeader(text, address, true);
  }
  Outcome o = Exchange(ip, port, "", path, text, label, reportStatus, waitSeconds);
  if (o.status == 401) {
    // One answer to the challenge; the host hears only the final outcome (a challenge that is
    // answered is no refusal).
    std::string header;
    // Basic wins when the challenge offers both schemes; Digest is tried when no Basic header
    // could be built. If neither works, the header stays empty and the request is repeated without
    // one.
    if (!BuildBasicAuthHeader(user, password, o.challenge, &header))
      BuildDigestAuthHeader(user, password, path, 2, o.challenge, &header);
    // Replaces the first outcome completely, so a second 401 is what the caller and the host get
    // to see; there is no third attempt.
    o = Exchange(ip, port, header, path, text, label, reportStatus, waitSeconds);
  }
  if (reportStatus) Report(label, o);
  if (status) *status = o.status;
  return o.reply;
}

std::string COnvifDevice::SendSoapToDevice(const char* path, const std::string& request, const std::string& label,
                                           int useSecurity, int useWsAddressing, int* status, int reportStatus,
                                           int waitSeconds) {
  // A local copy of the target keeps the strings behind the c_str() pointers alive and consistent
  // for the whole call.
  const ConnectTarget t = ConnTarget();
  return SendSoapRequest(t.ip.c_str(), t.port, t.user.c_str(), t.password.c_str(), path, request, label, useSecurity,
                         useWsAddressing, status, reportStatus, waitSeconds);
}

std::string COnvifDevice::PostSoapRequest(const char* ip, int port, const std::string& extraHeader, const char* path,
                                          const std::string& request, const std::string& label, int* status,
                                          std::string* challenge, int reportStatus, int waitSeconds) {
  // Unlike SendSoapRequest this does not answer a 401: it is reported like other failures, and the
  // caller can build the authorization from *challenge and pass it in as extraHeader.
  Outcome o = Exchange(ip, port, extraHeader, path, request, label, reportStatus, waitSeconds);
  if (reportStatus) Report(label, o);
  if (status) *status = o.status;
  if (challenge) *challenge = o.challenge;
  return o.reply;
}

COnvifDevice::Outcome COnvifDevice::Exchange(const char* ip, int port, const std::string& extraHeader,
                                             const char* path, const std::string& request, const std::string& label,
                                             int reportStatus, int waitSeconds) {
  onvif::SoapExchange ex;
  const std::string p = path ? path : "";
  // When the address or the path is unusable nothing is sent, but the default result still passes
  // through the steps below, so it is noted, logged and returned like a failed exchange.
  if (ip && *ip && onvif::IsSafeRequestPath(p)) {
    // Seconds become milliseconds with a ceiling of 600 s, which also keeps the product far inside
    // the unsigned range: 5 gives 5000, 900 gives 600000, and zero or a negative value adds
    // nothing.
    const unsigned extraMs = waitSeconds > 0 ? static_cast<unsigned>(std::min(waitSeconds, 600)) * 1000u : 0u;
    ex = onvif::PostSoap(ip, port, onvif::BuildSoapPost(p, ip, request, extraHeader), ExchangeSockets(), extraMs);
  } else {
    NETDEV_LOGW("onvif_cam: request %s not sent: no address or an unusable service path", label.c_str());
  }
  NoteSoapOutcome(label, ex.status, ex.reply);
  Outcome o;
  o.status = ex.status;
  o.reply = ex.reply;
  // The challenge is kept for a 401 alone, so a caller testing it cannot take an authentication
  // header of another answer for a refusal.
  o.challenge = ex.status == 401 ? ex.challenge : std::string();
  o.text = ex.reply;
  // Gives the error message something to show when there is no body: "HTTP/1.1 503 Service
  // Unavailable" leaves "1.1 503 Service Unavailable".
  if (o.text.empty()) {
    // What a reader of the head alone last saw: the challenge, else the status line after "HTTP/".
    if (!o.challenge.empty()) o.text = o.challenge;
    else if (ex.statusLine.rfind("HTTP/", 0) == 0) o.text = ex.statusLine.substr(5);
  }
  // Sits in the single exchange, so a request that was repeated after a 401 leaves two log records
  // although the host hears of one outcome.
  WriteSoapLog(ip, port, label, o.status, o.challenge + o.reply, reportStatus);
  return o;
}

void COnvifDevice::Report(const std::string& label, const Outcome& o) {
  // An empty message stands for success, so the host is not called for a clean 200.
  const std::string message = BuildHttpErrorMessage(label, o.status, o.text);
  if (!message.empty()) ReportHttpStatus(o.status, message, 0);
}

bool COnvifDevice::BuildBasicAuthHeader(const char* user, const char* password, const std::string& challenge,
                                        std::string* header) {
  if (!header || challenge.find("Basic") == std::string::npos) return false;
  *header = "Authorization: Basic " + Base64Credentials(user ? user : "", password ? password : "");
  return true;
}

bool COnvifDevice::BuildDigestAuthHeader(const char* user, const char* password, const char* path, int method,
                                         const std::string& challenge, std::string* header,
                                         const std::string& cnonce) {
  if (!header || challenge.find("Digest") == std::string::npos) return false;
  auto parsed = netdev::ParseDigestChallenge(challenge);
  // The answer is a hash over realm and nonce among other values, so without them none can be
  // computed.
  if (!parsed || !parsed->hasRealm || parsed->nonce.empty()) return false;
  // The hash covers the uri, which therefore has to match the request line: "onvif/device_service"
  // becomes "/onvif/device_service".
  const std::string uri = std::string("/") + (path ? path : "");
  // A given cnonce makes the header reproducible; without one a fresh value is generated per call.
  const std::string nonceText = cnonce.empty() ? netdev::GenerateCNonce() : cnonce;
  netdev::DigestAnswerInput in;
  in.user = user ? user : "";
  in.password = password ? password : "";
  in.method = method == 1 ? "GET" : method == 2 ? "POST" : "PUT";
  in.uri = uri;
  // The count starts at 1 because each header is built for the challenge passed in and is not
  // carried over to later requests.
  in.nonceCount = 1;
  in.cnonce = nonceText;
  const std::string value = netdev::BuildDigestAuthorization(in, *parsed);
  if (value.empty()) return false;
  *header = "Authorization: " + value;
  return true;
}

std::string COnvifDevice::BuildHttpErrorMessage(const std::string& label, int status, const std::string& reply) {
  const std::string fault = FormatSoapFault(reply);
  // A 200 is not enough for success, since a SOAP Fault can arrive with it. Status 500 with an
  // empty reply and the label "GetProfiles" yields "GetProfiles Error\tHttpCode: 500" without a
  // second line.
  if (status == 200 && fault.empty()) return {};
  std::string message = label + " Error\tHttpCode: " + std::to_string(status);
  const std::string& text = fault.empty() ? reply : fault;
  if (!text.empty()) message += "\n" + text;
  return message;
}

// Works out the code first and then tries to deliver it; the code is returned even when the host
// could not be told. A 200 whose body held a fault is delivered as kStatusOk, so the message is
// what shows the fault.
int COnvifDevice::ReportHttpStatus(int status, const std::string& message, int silent) {
  int code = kStatusRequestFailed;
  if (silent || status == 200) code = kStatusOk;
  else if (status == 400) code = message.find("NotAuthorized") != std::string::npos ? kStatusUnauthorized
                                                                                    : kStatusRequestFailed;
  else if (status == 401) code = kStatusUnauthorized;
  else if (status == 404) code = kStatusNotFound;
  if (m_bHostReleased) return code;
  // Keeps the object held in m_reports for as long as the host's function runs, which is what
  // Disconnect waits on. A false result means reports are closed.
  const netdev::CallbackTargets::Use use(m_reports, this);
  if (!use) return code;
  // The pointer is loaded once, so a callback exchanged on another thread cannot change between
  // the test and the call.
  if (PFN_EXT_STATUS_CALLBACK ext = m_pfnExtStatus.load()) {
    // The callback takes writable text, so it gets a copy of its own. That copy ends with this
    // block, and the host must not keep the pointer.
    std::string copy = message;
    ext(This(), code, copy.data());
    return code;
  }
  HostStatus(code);
  return code;
}

void COnvifDevice::WriteSoapLog(const char* ip, int port, const std::string& label, int httpCode,
                                const std::string& response, int reportStatus) {
  const std::string record = onvif::FormatSoapLogRecord(platform::GetLocalTimeNow(), m_nCameraID, ip ? ip : "", port,
                                                        label, httpCode, response);
  if (reportStatus) onvif::AppendSoapLog(platform::HostFolder(), record, "onvif_cam.log", "onvif_cam1.log");
  else onvif::AppendSoapLog(platform::HostFolder(), record, "onvif_camP.log", "onvif_camP1.log");
}

// Gives a bare file name to be joined with the host folder. A program "/opt/app/viewer.bin" yields
// "QVNetDeviceviewer.log", or "QVNetDeviceviewer1.log" for the older file. A dot in first place
// does not count as an extension.
std::string COnvifDevice::TextLogPath(bool older) const {
  std::string exe = platform::ExecutablePath();
  if (size_t slash = exe.rfind('/'); slash != std::string::npos) exe = exe.substr(slash + 1);
  // A host program with an extension has it replaced; one without gets ".log" added.
  if (size_t dot = exe.rfind('.'); dot != std::string::npos && dot > 0) exe = exe.substr(0, dot);
  return std::string("QVNetDevice") + exe + (older ? "1.log" : ".log");
}

void COnvifDevice::WriteTextLog(const std::string& text) {
  const SYSTEMTIME t = platform::GetLocalTimeNow();
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d %03d] CameraID:%d ", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, ConnTarget().cameraId);
  // Masking runs over the whole text before it is split, so a secret is still seen in its full
  // context.
  const std::string safe = onvif::RedactForLog(text);
  std::string record;
  size_t start = 0;
  // "a\r\nb" gives the pieces "a", an empty one between the two line ends, and "b"; the empty one
  // is skipped. Since start moves past each end found, the loop also finishes when the text ends
  // in a line break.
  while (start <= safe.size()) {
    size_t end = safe.find_first_of("\r\n", start);
    if (end == std::string::npos) end = safe.size();
    if (end > start) record.append(stamp).append(safe, start, end - start).append("\n");
    start = end + 1;
  }
  if (record.empty()) return;
  onvif::AppendSoapLog(platform::HostFolder(), record, TextLogPath(false).c_str(), TextLogPath(true).c_str());
}

// ---- connection and streaming ----

void COnvifDevice::StoreDeviceTime(const std::string& reply) {
  SYSTEMTIME t{};
  // An answer that cannot be parsed leaves the previous device clock in place.
  if (onvif::ParseGetSystemDateAndTimeResponse(reply, &t)) SetDeviceTime(t);
}

// Takes the turn by storing the time before the work is done, so a failed attempt also waits a
// full interval. With last 5000 and an interval of 60000, a call at 64999 is refused and one at
// 65000 is granted. A negative last means never, and is due at once.
bool COnvifDevice::TakeWhenDue(std::atomic<int64_t>* lastMs, uint32_t intervalMs) {
  const int64_t now = SteadyMs(), last = lastMs->load();
  if (last >= 0 && now - last < static_cast<int64_t>(intervalMs)) return false;
  lastMs->store(now);
  return true;
}

bool COnvifDevice::AskDeviceTime(int reportStatus, std::string* reply) {
  return AskTimeUnsigned(
      [&](int* status) {
        // Sent without the security header because that header itself needs the device time this
        // request is about to fetch.
        return SendSoapToDevice(kDeviceServicePath, onvif::BuildGetSystemDateAndTimeRequest(), "GetDateTime", 0, 0,
                                status, reportStatus, 0);
      },
      reply);
}

void COnvifDevice::SyncDeviceTime() {
  std::string time;
  if (AskDeviceTime(1, &time)) StoreDeviceTime(time);
}

// Reads the clock first because the signed requests that follow are stamped with it. Returns 1
// once the capabilities have been answered, even if some service is missing or GetServices fails;
// the callers find out from an empty path.
int COnvifDevice::QueryCapabilities() {
  // A device that refuses its time unsigned answers the rest all the same.
  if (std::string time; AskDeviceTime(1, &time)) {
    // The question was sent but nothing came back, so the remaining requests are not tried.
    if (time.empty()) return 0;
    StoreDeviceTime(time);
  }
  const std::string reply = SendSoapToDevice(kDeviceServicePath, onvif::BuildGetCapabilitiesRequest("All"),
                                             "GetAllCap", 1, 0, nullptr, 1, 0);
  if (reply.empty()) return 0;
  // Stores the path of one service. When the category is absent or its address unusable, the
  // member keeps the path of an earlier query.
  auto store = [&](const char* category, std::string* member) {
    const std::string xaddr = onvif::ParseGetCapabilitiesResponse(reply, category);
    std::string path;
    if (xaddr.empty() || !onvif::GetUrlPath(xaddr, &path)) return;
    if (!onvif::IsSafeRequestPath(path)) {
      NETDEV_LOGW("onvif_cam: %s service path refused", category);
      return;
    }
    // The lock is held for the assignment only, not during requests, so a slow device does not
    // block other users of the profile data.
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    *member = path;
  };
  store("Media", &m_bstrMediaPath);
  store("Imaging", &m_bstrImagingPath);
  store("PTZ", &m_bstrPTZPath);
  store("Events", &m_bstrEventsPath);
  bool pullPoint = m_bWSPullPointSupport != 0;
  ParseCapabilityFlag(reply, "Events", "WSPullPointSupport", &pullPoint);
  m_bWSPullPointSupport = pullPoint ? 1 : 0;
  store("Extension/DeviceIO", &m_bstrDeviceIOPath);
  StoreDeviceIOCapabilities(reply);

  const std::string services =
      SendSoapToDevice(kDeviceServicePath, BuildGetServicesRequest(), "GetServices", 1, 0, nullptr, 1, 0);
  const std::string media2 = ParseGetServicesResponse(services, kNsMedia2);
  std::string media2Path;
  if (!media2.empty() && (!onvif::GetUrlPath(media2, &media2Path) || !onvif::IsSafeRequestPath(media2Path)))
    media2Path.clear();
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  // Written even when empty, unlike the paths above: a device that no longer names media2 loses
  // the old path, and profile and stream requests then use the first media service.
  m_bstrMedia2Path = media2Path;
  return 1;
}

void COnvifDevice::FetchProfiles() {
  if (!ServicePath(m_bstrMediaPath).empty()) LoadProfiles();
}

// The same transport code has different protocol words in the two media services: 0 is "UDP" in
// the first and "RtspUnicast" in media2. Codes other than 0 and 1 count as the HTTP tunnel.
const char* COnvifDevice::GetTransportName(int transport, int mediaVersion) {
  if (mediaVersion == 2) return transport == 0 ? "RtspUnicast" : transport == 1 ? "RTSP" : "RtspOverHttp";
  return transport == 0 ? "UDP" : transport == 1 ? "RTSP" : "HTTP";
}

int COnvifDevice::GetStreamUriFor(const char* token, int transport, std::string* uri) {
  const std::string media = ServicePath(m_bstrMediaPath), media2 = ServicePath(m_bstrMedia2Path);
  if (media.empty() && media2.empty()) return 0;
  char label[1024];
  std::snprintf(label, sizeof label, "GetStreamUri(%s, %d)", token ? token : "", transport);
  std::string deviceUri;
  if (!media2.empty())
    deviceUri = ParseGetStreamUri2Response(SendSoapToDevice(
        media2.c_str(), BuildGetStreamUri2Request(token, GetTransportName(transport, 2)), label, 1, 0, nullptr, 1, 0));
  // Reached without a media2 service or when it gave no address, so a device with a partly working
  // media2 can still stream.
  if (deviceUri.empty())
    deviceUri = onvif::ParseGetStreamUriResponse(SendSoapToDevice(
        media.c_str(), onvif::BuildGetStreamUriRequest(token, GetTransportName(transport, 1)), label, 1, 0, nullptr, 1,
        0));
  if (deviceUri.empty()) return 0;
  const std::string ip = ConnTarget().ip;
  std::string rewritten = onvif::RewriteStreamUri(deviceUri, ip);
  if (rewritten.empty()) return 0;
  if (transport == 2) {
    // Over the HTTP tunnel the stream is reached through the host's HTTP port.
    const std::string prefix = "rtsp://" + ip + ":";
    // Swaps the port and keeps the rest: behind the prefix, "554/live" with HTTP port 8080 becomes
    // "8080/live", and a missing path becomes "/". An address with no port after the host does not
    // match and stays as it is.
    if (rewritten.compare(0, prefix.size(), prefix) == 0) {
      const size_t slash = rewritten.find('/', prefix.size());
      rewritten = prefix + std::to_string(m_nHttpPort) + (slash == std::string::npos ? "/" : rewritten.substr(slash));
    }
  }
  // At most 1023 characters, which leaves room for the NUL in a 1024-byte buffer. The caller may
  // pass NULL just to learn whether there is an address.
  if (uri) *uri = rewritten.substr(0, 1023);
  return 1;
}

// ---- stream profiles ----

HRESULT COnvifDevice::InitProfileCtrl(int cameraId, char* address, int port, char* user, char* password, char*) {
  if (!address || !user || !password) return E_POINTER;
  SetConnectInfo(cameraId, address, port, user, password);
  // The result is not passed on: S_OK says the arguments were accepted, and a device that did not
  // answer shows up later when LoadProfiles finds no media path.
  GetCapabilities();
  return S_OK;
}

HRESULT COnvifDevice::LoadProfiles() {
  const std::string media = ServicePath(m_bstrMediaPath), media2 = ServicePath(m_bstrMedia2Path);
  if (media.empty() && media2.empty()) return E_FAIL;
  // The answers are gathered in a local list without the lock. The old profiles are dropped only
  // once there are new ones, so a failed reload leaves them usable.
  ProfileList fresh;
  if (!media2.empty())
    ParseGetProfiles2Response(
        SendSoapToDevice(media2.c_str(), BuildGetProfiles2Request(), "GetProfiles2", 1, 0, nullptr, 1, 0), &fresh);
  if (fresh.empty())
    ParseGetProfilesResponse(
        SendSoapToDevice(media.c_str(), onvif::BuildGetProfilesRequest(), "GetProfiles", 1, 0, nullptr, 1, 0), &fresh);
  if (fresh.empty()) return E_FAIL;
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  // Clearing and refilling happen under one lock, so a reader never meets the empty list in
  // between. AppendProfiles locks again on the same thread, which works because the mutex is
  // recursive.
  ClearProfiles();
  AppendProfiles(&fresh);
  return S_OK;
}

::COnvifProfile* COnvifDevice::GetProfileAt(int index) {
  // The negative test has to come before the cast, which would make -1 a huge index. The returned
  // record stays owned by the list, and a reload destroys it, hence the lock around its use.
  if (index < 0 || static_cast<size_t>(index) >= m_Profiles.size()) return nullptr;
  return m_Profiles[static_cast<size_t>(index)].get();
}

void COnvifDevice::AppendProfiles(ProfileList* list) {
  if (!list) return;
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  int first = 0;
  for (auto& p : *list) {
    const int n = ParseFirstNumber(p->m_bstrSourceToken.c_str());
    // The first record put into an empty list sets the base of the channel numbers. Records added
    // to a list that already has entries are counted from 0.
    if (m_Profiles.empty()) first = n;
    const std::string name = p->m_bstrName.value_or("");
    for (const auto& existing : m_Profiles) {
      if (existing->m_bstrName.value_or("") != name) continue;
      // With two profiles "main" from sources numbered 0 and 1, the second becomes "Ch2_main" (1 -
      // 0 + 1). A token without a number gives -1 and is itself put in front.
      if (n == -1) {
        p->m_bstrName = (p->m_bstrSourceToken + "_" + name).substr(0, 1023);
      } else {
        char prefix[32];
        // The subtraction is widened because two arbitrary int values from the device could
        // overflow it.
        std::snprintf(prefix, sizeof prefix, "Ch%d_", static_cast<int>(static_cast<long long>(n) - first + 1));
        p->m_bstrName = (prefix + name).substr(0, 1023);
      }
      // One rename per record is made; the new name is not compared with the list again.
      break;
    }
    m_Profiles.push_back(std::move(p));
  }
  // The records have been moved out, leaving null pointers, so the caller gets an empty list back.
  list->clear();
}

HRESULT COnvifDevice::GetProfileNameSize(int index, int* size) {
  if (!size) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  const ::COnvifProfile* p = GetProfileAt(index);
  if (!p) return E_INVALIDARG;
  const std::string name = p->m_bstrName.value_or("");
  // E_FAIL marks an existing profile without a name, E_INVALIDARG an index outside the list. The
  // size returned counts the NUL.
  if (name.empty()) return E_FAIL;
  *size = static_cast<int>(name.size()) + 1;
  return S_OK;
}

HRESULT COnvifDevice::GetProfileName(int index, char* buffer, int size) {
  if (!buffer) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  const ::COnvifProfile* p = GetProfileAt(index);
  if (!p) return E_INVALIDARG;
  const std::string name = p->m_bstrName.value_or("");
  if (name.empty()) return E_FAIL;
  // The list may have been reloaded since the caller asked for the size; a longer name is then cut
  // to the buffer instead of overrunning it.
  return CopyText(name, buffer, size);
}

HRESULT COnvifDevice::GetProfileCodecCapSize(int index, int* size) {
  if (!size) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  const ::COnvifProfile* p = GetProfileAt(index);
  if (!p) return E_INVALIDARG;
  *size = static_cast<int>(CodecCapText(*p).size()) + 1;
  return S_OK;
}

HRESULT COnvifDevice::GetProfileCodecCap(int index, char* buffer, int size) {
  if (!buffer) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  const ::COnvifProfile* p = GetProfileAt(index);
  if (!p) return E_INVALIDARG;
  return CopyText(CodecCapText(*p), buffer, size);
}

}  // namespace onvifcam
