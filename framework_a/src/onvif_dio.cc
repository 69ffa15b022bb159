// Relays, digital inputs and pull-point events of COnvifDevice: the lists, the digital I/O
// thread, the subscription with its pulls and renewals, and the states written for the host.
#include <cstdio>

#include "framework_a/onvif_device.h"
#include "framework_a/model_names.h"
#include "framework_a/onvif_xml.h"
#include "platform/ini_file.h"
#include "platform/thread.h"

namespace {
constexpr const char* kDeviceServicePath = "onvif/device_service";
// Pulls that fail in a row before the subscription is taken as lost and created anew.
constexpr int kPullFailuresBeforeResubscribe = 3;
}  // namespace

HRESULT COnvifDevice::InitDioCtrl(char* address, int port, char* user, char* password, char*) {
  if (!address) return E_FAIL;
  SetConnectInfo(0, address, port, user, password);
  if (!GetCapabilities()) GetCapabilities();
  GetDioPorts();
  return S_OK;
}

void COnvifDevice::DeinitDioCtrl() {
  ClearRelayOutputs();
  ClearDigitalInputs();
}

HRESULT COnvifDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  if (!outputs || !inputs) return E_POINTER;
  std::lock_guard<std::mutex> g(m_csDio);
  *inputs = static_cast<int>(m_DigitalInputs.size());
  *outputs = static_cast<int>(m_RelayOutputs.size());
  return S_OK;
}

HRESULT COnvifDevice::GetDiStatus(int port, int* state) {
  if (!state) return E_POINTER;
  *state = GetDigitalInputState(port);
  return S_OK;
}

HRESULT COnvifDevice::GetDoStatus(int port, int* state) {
  if (!state) return E_POINTER;
  *state = GetRelayOutputState(port);
  return S_OK;
}

HRESULT COnvifDevice::SetDoStatus(int port, int state) {
  {
    std::lock_guard<std::mutex> g(m_csDio);
    if (port < 0 || static_cast<size_t>(port) >= m_RelayOutputs.size()) return E_INVALIDARG;
  }
  const std::string token = GetRelayOutputToken(port);
  // A placeholder stands for a relay the device counts but did not list: there is no token to
  // switch, and a request without one would switch nothing.
  if (token.empty()) return E_FAIL;
  int status = 0;
  const std::string reply = SendSoapToDevice(
      kDeviceServicePath, onvif::BuildSetRelayOutputStateRequest(token.c_str(), state), "SetRelayOutputState", 1, 0,
      &status);
  return onvif::IsSoapWriteAccepted(status, reply) ? S_OK : E_FAIL;
}

void COnvifDevice::GetDioPorts() {
  RelayList relays;
  onvif::ParseGetRelayOutputsResponse(
      SendSoapToDevice(kDeviceServicePath, onvif::BuildGetRelayOutputsRequest(), "GetRelayOutputs", 1, 0), &relays);
  InputList inputs;
  const std::string ioPath = ServicePath(m_bstrDeviceIOPath);
  if (!ioPath.empty())
    onvif::ParseGetDigitalInputsResponse(
        SendSoapToDevice(ioPath.c_str(), onvif::BuildGetDigitalInputsRequest(), "GetDigitalInputs", 1, 0), &inputs);
  if (m_nCapRelayOutputs == 1 && relays.empty()) relays.push_back(std::make_unique<COnvifRelayOutput>());
  if (m_nCapInputConnectors == 1 && inputs.empty()) inputs.push_back(std::make_unique<COnvifDigitalInput>());
  std::lock_guard<std::mutex> g(m_csDio);
  m_RelayOutputs = std::move(relays);
  m_DigitalInputs = std::move(inputs);
}

std::string COnvifDevice::GetRelayOutputToken(int port) {
  std::lock_guard<std::mutex> g(m_csDio);
  if (port < 0 || static_cast<size_t>(port) >= m_RelayOutputs.size()) return {};
  return m_RelayOutputs[static_cast<size_t>(port)]->m_bstrToken;
}

int COnvifDevice::GetRelayOutputState(int port) {
  std::lock_guard<std::mutex> g(m_csDio);
  if (port < 0 || static_cast<size_t>(port) >= m_RelayOutputs.size()) return 0;
  return m_RelayOutputs[static_cast<size_t>(port)]->m_nState;
}

int COnvifDevice::GetDigitalInputState(int port) {
  std::lock_guard<std::mutex> g(m_csDio);
  if (port < 0 || static_cast<size_t>(port) >= m_DigitalInputs.size()) return 0;
  return m_DigitalInputs[static_cast<size_t>(port)]->m_nState;
}

void COnvifDevice::ClearRelayOutputs() {
  std::lock_guard<std::mutex> g(m_csDio);
  m_RelayOutputs.clear();
}

void COnvifDevice::ClearDigitalInputs() {
  std::lock_guard<std::mutex> g(m_csDio);
  m_DigitalInputs.clear();
}

void COnvifDevice::CreatePullPoint() {
  const std::string events = ServicePath(m_bstrEventsPath);
  if (events.empty()) return;
  const std::string reply = SendSoapToDevice(events.c_str(), onvif::BuildCreatePullPointSubscriptionRequest(),
                                             "CreatePullPoint", 1, 1);
  SYSTEMTIME now = DeviceTime(), termination = m_stTerminationTime;
  const std::string address = onvif::ParseCreatePullPointSubscriptionResponse(reply, &now, &termination);
  SetDeviceTime(now);
  m_stTerminationTime = termination;
  std::string path;
  if (address.empty() || !onvif::GetUrlPath(address, &path)) return;
  if (!onvif::IsSafeRequestPath(path) || path.empty()) return;
  m_bstrSubscriptionPath = path;
  m_nPullFailures = 0;
}

int COnvifDevice::PullMessages() {
  // No pull and no renewal goes to an empty path.
  if (m_bstrSubscriptionPath.empty()) return 0;
  const std::string path = m_bstrSubscriptionPath;
  const std::string reply = SendSoapToDevice(path.c_str(), onvif::BuildPullMessagesRequest(), "PullMessages", 1, 1);
  if (reply.empty() || !onvif::IsSoapResponseOk(reply)) {
    // A subscription that keeps failing is gone on the device (restart, refused renewal).
    if (++m_nPullFailures >= kPullFailuresBeforeResubscribe) {
      m_bstrSubscriptionPath.clear();
      m_nPullFailures = 0;
    }
    return 0;
  }
  m_nPullFailures = 0;
  SYSTEMTIME now = DeviceTime();
  int result = 0;
  {
    std::lock_guard<std::mutex> g(m_csDio);
    result = onvif::ParsePullMessagesResponse(reply, &now, &m_RelayOutputs, &m_DigitalInputs);
  }
  SetDeviceTime(now);
  if (onvif::GetSecondsBetween(now, m_stTerminationTime) >= 60) return result;
  const std::string renew = SendSoapToDevice(path.c_str(), onvif::BuildRenewRequest(), "Renew", 1, 1);
  SYSTEMTIME termination = m_stTerminationTime;
  onvif::ParseRenewResponse(renew, &now, &termination);
  SetDeviceTime(now);
  m_stTerminationTime = termination;
  return result;
}

void COnvifDevice::DioCycle(int* inputs, int* outputs) {
  if (m_bstrSubscriptionPath.empty()) {
    GetCapabilities();
    CreatePullPoint();
  }
  if (*inputs == 0 && *outputs == 0 && platform::TicksSince(m_dwNextListRead) < 0x80000000u) {
    GetDioPorts();
    GetCountsOfDioPorts(inputs, outputs);
    // A device without relays and inputs is asked again only after the pause.
    if (*inputs == 0 && *outputs == 0) m_dwNextListRead = platform::GetTickCount() + m_nDioBackoffMs;
  }
  if (PullMessages()) {
    for (int port = 0; port < *inputs; ++port) generic::WriteLatestSetting(m_nCameraID, "DigitalInput", port, GetDigitalInputState(port));
    for (int port = 0; port < *outputs; ++port) generic::WriteLatestSetting(m_nCameraID, "DigitalOutput", port, GetRelayOutputState(port));
  }
}

void COnvifDevice::DioThread() {
  int inputs = 0, outputs = 0;
  m_dwNextListRead = platform::GetTickCount();
  while (m_bDioThreadRun) {
    DioCycle(&inputs, &outputs);
    // Without a subscription the event service is not asked again at once.
    const uint32_t pause = m_bstrSubscriptionPath.empty() ? m_nDioBackoffMs : m_nDioCycleMs;
    if (m_DioWake.Wait(pause)) break;
  }
}

void COnvifDevice::AfterStartRecieve() {
  if (!m_bDioSupported || m_bDioThreadRun || m_hDioThread.joinable()) return;
  m_bDioThreadRun = 1;
  m_DioWake.Reset();
  m_hDioThread = std::thread([this] { DioThread(); });
}

void COnvifDevice::BeforeDisconnect() {
  m_bDioThreadRun = 0;
  m_DioWake.Set();
  if (m_hDioThread.joinable()) {
    // A pull the device holds open is shut down, so the thread ends its cycle at once.
    AbortSoapRequests();
    m_hDioThread.join();
    ResumeSoapRequests();
  }
}
