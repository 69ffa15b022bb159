// The framework's second version over generation A's classes: the ONVIF class of this build (no
// digital I/O, generation B's SOAP exchange); the build options come with the row.
#include "framework_a2/generic_device.h"

#include "framework_b/soap_exchange.h"

namespace fwa2 {

// Onvif() reads the options handed to the base constructor, so the choice is made in the body,
// once the base exists.
CGenericCamDevice::CGenericCamDevice(const BuildOptions& build) : ::CGenericCamDevice(build) {
  if (Onvif() == OnvifClass::kSecondVersion) SetDioSupported(0);
}

// An ONVIF stream in the second version goes straight to COnvifDevice and passes over the generic
// class's own start. The digital-I/O flag is cleared again here, whatever has set it since
// construction, because it has to be off before the stream starts. Other stream methods, and
// generation A's ONVIF class, take the generic path.
HRESULT CGenericCamDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  if (Onvif() == OnvifClass::kSecondVersion && IsOnvifMethod(ModelSection().c_str(), "stream.method")) {
    SetDioSupported(0);
    return COnvifDevice::StartRecieve(data, status);
  }
  return ::CGenericCamDevice::StartRecieve(data, status);
}

// The digital-I/O methods choose between two bases by the build option. The class-qualified calls
// bypass virtual dispatch, so CNetDevice's answers are reached past the overrides of COnvifDevice,
// and no call comes back here.
HRESULT CGenericCamDevice::InitDioCtrl(char* address, int port, char* user, char* password, char* model) {
  if (Onvif() == OnvifClass::kSecondVersion)
    return CNetDevice::InitDioCtrl(address, port, user, password, model);
  return COnvifDevice::InitDioCtrl(address, port, user, password, model);
}

// Tests the same option as InitDioCtrl, so set-up and teardown are done by the same base class.
void CGenericCamDevice::DeinitDioCtrl() {
  if (Onvif() == OnvifClass::kSecondVersion) return CNetDevice::DeinitDioCtrl();
  COnvifDevice::DeinitDioCtrl();
}

HRESULT CGenericCamDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  if (Onvif() == OnvifClass::kSecondVersion) return CNetDevice::GetCountsOfDioPorts(inputs, outputs);
  return COnvifDevice::GetCountsOfDioPorts(inputs, outputs);
}

HRESULT CGenericCamDevice::GetDiStatus(int port, int* state) {
  if (Onvif() == OnvifClass::kSecondVersion) return CNetDevice::GetDiStatus(port, state);
  return COnvifDevice::GetDiStatus(port, state);
}

HRESULT CGenericCamDevice::GetDoStatus(int port, int* state) {
  if (Onvif() == OnvifClass::kSecondVersion) return CNetDevice::GetDoStatus(port, state);
  return COnvifDevice::GetDoStatus(port, state);
}

HRESULT CGenericCamDevice::SetDoStatus(int port, int state) {
  if (Onvif() == OnvifClass::kSecondVersion) return CNetDevice::SetDoStatus(port, state);
  return COnvifDevice::SetDoStatus(port, state);
}

ULONG CGenericCamDevice::GetAlarmMode() {
  if (Onvif() == OnvifClass::kSecondVersion) return CNetDevice::GetAlarmMode();
  return COnvifDevice::GetAlarmMode();
}

HRESULT CGenericCamDevice::SetAlarmInterval(ULONG interval) {
  if (Onvif() == OnvifClass::kSecondVersion) return CNetDevice::SetAlarmInterval(interval);
  return COnvifDevice::SetAlarmInterval(interval);
}

// The base query runs first because it fills the fields that are cleared afterwards; clearing them
// earlier would have no effect. Its result is returned unchanged, so dropping the events and
// device-I/O services does not turn a successful query into a failure.
int CGenericCamDevice::QueryCapabilities() {
  const int got = COnvifDevice::QueryCapabilities();
  if (Onvif() == OnvifClass::kSecondVersion) {
    // This build keeps the media, imaging and PTZ services only.
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    m_bstrEventsPath.clear();
    m_bstrDeviceIOPath.clear();
    m_nCapInputConnectors = 0;
    m_nCapRelayOutputs = 0;
  }
  return got;
}

// Just the addressing flag is overridden; the credentials, useSecurity and the optional status
// pointer pass through. With generation A's ONVIF class the caller's flag stands.
std::string CGenericCamDevice::SendSoapRequest(const char* ip, int port, const char* user, const char* password,
                                               const char* path, const std::string& request,
                                               const std::string& label, int useSecurity, int useWsAddressing,
                                               int* status) {
  // Generation B's form: no WS-Addressing header.
  if (Onvif() == OnvifClass::kSecondVersion) useWsAddressing = 0;
  return COnvifDevice::SendSoapRequest(ip, port, user, password, path, request, label, useSecurity, useWsAddressing,
                                       status);
}

// Both ways send the same finished bytes. The second version passes the device's own SoapSockets()
// to generation B's exchange.
onvif::SoapExchange CGenericCamDevice::ExchangeSoap(const char* ip, int port, const std::string& bytes) {
  if (Onvif() == OnvifClass::kSecondVersion) return fwb::PostSoapExchange(ip, port, bytes, SoapSockets());
  return COnvifDevice::ExchangeSoap(ip, port, bytes);
}

// A null path becomes an empty one, and a path over 1024 characters is cut without an error. The
// copy depends on the text and not on hr, so a failed request that produced text still fills
// reply. When the text is empty, reply is left untouched, so the caller should initialise it. With
// size 8, a reply starting "HTTP/1.1" is stored as "HTTP/1." and its terminator.
HRESULT CGenericCamDevice::CgiRequest(const char* host, int port, const char* user, const char* password,
                                      const char* path, char* reply, int size) {
  const std::string request = std::string(path ? path : "").substr(0, 1024);
  std::string text;
  const HRESULT hr = ::CGenericCamDevice::CgiRequest(host, port, user, password, request, &text);
  if (reply && size > 0 && !text.empty()) generic::CopyReplyValue(text.data(), text.size(), reply, size);
  return hr;
}

}  // namespace fwa2
