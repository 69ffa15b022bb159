// PTZ, digital I/O and the event thread of onvif_cam: the framework's PTZ worker with onvif_cam's
// labels, readiness checks and preset fallbacks; relays and inputs read on need; one event thread
// per connected device that pulls notifications, sends motion changes of the selected video
// source to the host as JSON texts and writes changed relay and input states.
#include <chrono>
#include <cstdio>

#include "onvif_cam_device.h"
#include "platform/ini_file.h"
#include "platform/log.h"
#include "framework_a/model_names.h"

namespace onvifcam {
namespace {

constexpr const char* kDeviceServicePath = "onvif/device_service";
constexpr int kPullTimeoutSeconds = 10;
constexpr int kPullFailuresBeforeResubscribe = 10;
constexpr int kRenewBelowSeconds = 300;

// The device object whose event thread runs on this thread, if any.
thread_local const COnvifDevice* t_ioOwner = nullptr;

}  // namespace

// ---- PTZ ----

HRESULT COnvifDevice::InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                                  _tagPTZINFO* info) {
  SetConnectInfo(cameraId, address, port, user, password);
  m_bPTZLog = platform::IniFile::ReadInt(m_szSettingIniPath, "Setting", "ptz_log", 1) != 0 ? 1 : 0;
  if (info) info->pText = m_szPTZInfoText;
  GetCapabilities();
  _tagPTZINFO local{};
  _tagPTZINFO* target = info ? info : &local;
  GetPTZCapabilities(target);
  if (!m_bPTZNodeFound && m_bPTZLog) {
    std::string text = "InitPTZ Error";
    if (ServicePath(m_bstrMediaPath).empty()) text += "\nNo media service.";
    if (ServicePath(m_bstrPTZPath).empty()) text += "\nNo PTZ service.";
    text += "\nNo PTZ node.";
    WriteTextLog(text);
  }
  return StartPTZWorker(*target);
}

HRESULT COnvifDevice::GetPTZCapabilities(_tagPTZINFO* info) {
  if (!info) return E_POINTER;
  GetPTZNode();
  FillPTZCapabilities(info);
  info->presetCount = m_nPTZPresetCount;
  return S_OK;
}

void COnvifDevice::GetPTZNode() {
  if (ServicePath(m_bstrMediaPath).empty()) return;
  SyncDeviceTime();
  LoadProfiles();
  std::string nodeToken;
  {
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    if (m_Profiles.empty()) return;
    m_bstrProfileToken = m_Profiles.front()->m_bstrToken;
    nodeToken = m_Profiles.front()->m_bstrPTZNodeToken;
  }
  _tagONVIF_PTZ_NODE node;
  if (!RequestPTZNode(nodeToken, &node)) return;
  m_bPTZNodeFound = 1;
  m_nPTZPresetCount = node.nMaxPresets;
  ApplyPTZNode(node);
}

void COnvifDevice::EnsurePTZReady() {
  if (ServicePath(m_bstrMediaPath).empty() || ServicePath(m_bstrPTZPath).empty()) {
    if (!GetCapabilities()) return;
  }
  if (!m_bPTZNodeFound) GetPTZNode();
  if (!m_bPTZPresetsLoaded) GetPTZPresets();
}

std::string COnvifDevice::FindPTZPresetTokenByIndex(int index) {
  std::lock_guard<std::mutex> g(m_csPTZPresets);
  if (index < 0 || static_cast<size_t>(index) >= m_PTZPresets.size()) return {};
  return m_PTZPresets[static_cast<size_t>(index)]->m_bstrToken;
}

std::string COnvifDevice::BuildOnvifPTZRequest(int code, int stop, int param) {
  if (code != 8 || stop) return ::COnvifDevice::BuildOnvifPTZRequest(code, stop, param);
  // A GotoPreset is always sent: by name, else the entry at that position, else the name itself.
  const std::string name = std::to_string(static_cast<long long>(param) + m_nPTZPresetBase);
  std::string token = FindPTZPresetToken(name);
  if (token.empty()) {
    token = FindPTZPresetTokenByIndex(param);
    if (!token.empty())
      NETDEV_LOGI("onvif_cam: GotoPreset %s: no preset of that name, the one at position %d (token %s)",
                  name.c_str(), param, token.c_str());
  }
  if (token.empty()) {
    token = name;
    NETDEV_LOGI("onvif_cam: GotoPreset %s: no preset of that name or position, the name is sent as token",
                name.c_str());
  }
  const std::string profile = ServicePath(m_bstrProfileToken);
  return onvif::BuildGotoPresetRequest(profile.c_str(), token.c_str());
}

std::string COnvifDevice::PTZLogLabel(int code, int param, bool isStop, int presetBase) {
  static constexpr const char* kMoves[6][2] = {
      {"PTZ_MoveLeft", "PTZ_StopMoveLeft"},   {"PTZ_MoveRight", "PTZ_StopMoveRight"},
      {"PTZ_MoveUp", "PTZ_StopMoveUp"},       {"PTZ_MoveDown", "PTZ_StopMoveDown"},
      {"PTZ_ZoomIn", "PTZ_StopZoomIn"},       {"PTZ_ZoomOut", "PTZ_StopZoomOut"}};
  if (code >= 1 && code <= 6) return kMoves[code - 1][isStop ? 1 : 0];
  char label[64];
  if (isStop) std::snprintf(label, sizeof label, "StopPTZCmd(%d)", code);
  else if (code == 7) std::snprintf(label, sizeof label, "PTZ_SetPreset(%d)", param + presetBase);
  else if (code == 8) std::snprintf(label, sizeof label, "PTZ_GotoPreset(%d)", param + presetBase);
  else if (code == 9) std::snprintf(label, sizeof label, "PTZ_GetPresets");
  else std::snprintf(label, sizeof label, "PTZCmd(%d)", code);
  return label;
}

int COnvifDevice::SendPTZCmd(const std::string& request, int code, int param, bool isStop) {
  const std::string label = PTZLogLabel(code, param, isStop, m_nPTZPresetBase);
  const std::string path = ServicePath(m_bstrPTZPath);
  int status = 0;
  std::string reply;
  // Without a PTZ service nothing is sent: a refused command with HTTP code 0.
  if (!path.empty()) reply = SendSoapToDevice(path.c_str(), request, label, 1, 0, &status, 1, 0);
  const std::string failure = BuildHttpErrorMessage(label, status, reply);
  if (m_bPTZLog) WriteTextLog(failure.empty() ? label : failure);
  return FinishPTZCmd(reply, code);
}

// ---- digital I/O ----

HRESULT COnvifDevice::InitDioCtrl(char* address, int port, char* user, char* password, char*) {
  if (!m_bDioSupported || !address) return E_FAIL;
  // The connected camera keeps its id (its event texts name it); -1 only without a connection.
  SetConnectInfo(m_bConnected ? ConnTarget().cameraId : -1, address, port, user, password);
  return S_OK;
}

HRESULT COnvifDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  if (!outputs || !inputs) return E_POINTER;
  *inputs = 1;
  *outputs = 1;
  return S_OK;
}

HRESULT COnvifDevice::GetDiStatus(int, int* state) { return state ? E_NOTIMPL : E_POINTER; }
HRESULT COnvifDevice::GetDoStatus(int, int* state) { return state ? E_NOTIMPL : E_POINTER; }

HRESULT COnvifDevice::SetDoStatus(int port, int state) {
  bool empty = false;
  {
    std::lock_guard<std::mutex> g(m_csDio);
    empty = m_RelayOutputs.empty();
  }
  if (empty) {
    GetCapabilities();
    GetDioPorts();
  }
  return ::COnvifDevice::SetDoStatus(port, state);
}

COnvifRelayOutput* COnvifDevice::GetRelayOutputAt(int port) {
  if (port < 0 || static_cast<size_t>(port) >= m_RelayOutputs.size()) return nullptr;
  return m_RelayOutputs[static_cast<size_t>(port)].get();
}

COnvifDigitalInput* COnvifDevice::GetDigitalInputAt(int port) {
  if (port < 0 || static_cast<size_t>(port) >= m_DigitalInputs.size()) return nullptr;
  return m_DigitalInputs[static_cast<size_t>(port)].get();
}

void COnvifDevice::GetDioPorts() {
  EventClockWhenDue();
  int status = 0;
  std::string reply = SendSoapToDevice(kDeviceServicePath, onvif::BuildGetRelayOutputsRequest(), "GetRelayOutputs", 1,
                                       1, &status, 0, 0);
  std::string failure = BuildHttpErrorMessage("GetRelayOutputs", status, reply);
  if (!failure.empty()) {
    ReportEventFailure(failure, status);
  } else {
    RelayList fresh;
    ParseGetRelayOutputsResponse(reply, &fresh);
    std::lock_guard<std::mutex> g(m_csDio);
    m_RelayOutputs = std::move(fresh);
  }
  // No request goes to a device I/O service the device did not name.
  const std::string ioPath = ServicePath(m_bstrDeviceIOPath);
  if (ioPath.empty()) return;
  status = 0;
  reply = SendSoapToDevice(ioPath.c_str(), onvif::BuildGetDigitalInputsRequest(), "GetDigitalInputs", 1, 1, &status,
                           0, 0);
  failure = BuildHttpErrorMessage("GetDigitalInputs", status, reply);
  if (!failure.empty()) {
    ReportEventFailure(failure, status);
    return;
  }
  InputList fresh;
  ParseGetDigitalInputsResponse(reply, &fresh);
  std::lock_guard<std::mutex> g(m_csDio);
  m_DigitalInputs = std::move(fresh);
}

// ---- the event thread ----

bool COnvifDevice::OnObjectThread() const { return t_ioOwner == this || ::COnvifDevice::OnObjectThread(); }

void COnvifDevice::RequestObjectStop() {
  m_bHostReleased = true;
  ::COnvifDevice::RequestObjectStop();
}

onvif::SocketSet* COnvifDevice::ExchangeSockets() { return t_ioOwner == this ? &m_ioSockets : SoapSockets(); }

void COnvifDevice::EventTimeSync() {
  m_nClockReadAtMs = -1;
  EventClockWhenDue();
}

void COnvifDevice::EventClockWhenDue() {
  // Between two readings the signed requests carry the stored clock advanced by the time passed.
  if (!TakeWhenDue(&m_nClockReadAtMs, m_nClockReadMs)) return;
  if (std::string time; AskDeviceTime(0, &time)) StoreDeviceTime(time);
}

void COnvifDevice::ReportEventFailure(const std::string& text, int status) {
  if (m_bEventLog) WriteTextLog(text);
  ReportHttpStatus(status, text, 1);
}

void COnvifDevice::IoPause(uint32_t ms) {
  if (m_bIoThreadRun) m_IoWake.Wait(ms);
}

void COnvifDevice::AfterStartRecieve() {
  if (m_bIoThreadRun) return;
  if (m_hIoThread.joinable()) {
    // Told to end from inside one of its callbacks: joined here, unless this is that thread.
    if (t_ioOwner == this) return;
    StopIoThread();
  }
  m_bIoThreadRun = 1;
  m_IoWake.Reset();
  m_IoEnded.Reset();
  m_ioSockets.Reset();
  m_hIoThread = std::thread([this] { IoThread(); });
}

void COnvifDevice::BeforeDisconnect() { StopIoThread(); }

void COnvifDevice::StopIoThread() {
  if (!m_hIoThread.joinable()) return;
  if (t_ioOwner == this) {
    // The thread cannot wait for itself: it ends when the host's callback returns.
    m_bIoThreadRun = 0;
    m_IoWake.Set();
    return;
  }
  {
    // A pull the device holds open is cut; the thread resets the set (after this) for its
    // Unsubscribe.
    std::lock_guard<std::mutex> g(m_csIoStop);
    m_bIoThreadRun = 0;
    m_ioSockets.ShutdownAll();
  }
  m_IoWake.Set();
  if (!m_IoEnded.Wait(m_nIoStopWaitMs)) {
    // Still not done: every exchange of the thread, its Unsubscribe included, is cut.
    NETDEV_LOGW("onvif_cam: the event thread did not end in %u ms; its exchanges are cut", m_nIoStopWaitMs);
    m_ioSockets.ShutdownAll();
  }
  m_hIoThread.join();
  m_ioSockets.Reset();
}

void COnvifDevice::IoThread() {
  t_ioOwner = this;
  while (m_bIoThreadRun) {
    const auto began = std::chrono::steady_clock::now();
    const bool answered = PullMessages();
    RenewSubscription();
    // A device that answers each pull at once, instead of holding it until an event comes (or the
    // pull's time-out), is asked no more often than once an interval.
    if (!answered) continue;
    const auto passed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    if (passed < static_cast<int64_t>(m_nPullIntervalMs)) IoPause(m_nPullIntervalMs - static_cast<uint32_t>(passed));
  }
  {
    std::lock_guard<std::mutex> g(m_csIoStop);
    m_ioSockets.Reset();
  }
  Unsubscribe();
  t_ioOwner = nullptr;
  m_IoEnded.Set();
}

bool COnvifDevice::CreatePullPoint() {
  EventTimeSync();
  int status = 0;
  const std::string caps = SendSoapToDevice(kDeviceServicePath, onvif::BuildGetCapabilitiesRequest("All"), "GetAllCap",
                                            1, 1, &status, 0, 0);
  std::string failure = BuildHttpErrorMessage("GetAllCap", status, caps);
  if (!failure.empty()) {
    ReportEventFailure(failure, status);
    return false;
  }
  std::string events;
  const std::string xaddr = onvif::ParseGetCapabilitiesResponse(caps, "Events");
  if (xaddr.empty() || !onvif::GetUrlPath(xaddr, &events) || !onvif::IsSafeRequestPath(events)) events.clear();
  bool pullPoint = false;
  ParseCapabilityFlag(caps, "Events", "WSPullPointSupport", &pullPoint);
  if (events.empty() || !pullPoint) return false;
  status = 0;
  const std::string reply = SendSoapToDevice(events.c_str(), onvif::BuildCreatePullPointSubscriptionRequest(),
                                             "CreatePullPoint", 1, 1, &status, 0, 0);
  failure = BuildHttpErrorMessage("CreatePullPoint", status, reply);
  if (!failure.empty()) {
    ReportEventFailure(failure, status);
    return false;
  }
  SYSTEMTIME now = DeviceTime(), termination = m_stTerminationTime;
  const std::string address = onvif::ParseCreatePullPointSubscriptionResponse(reply, &now, &termination);
  SetDeviceTime(now);
  m_stTerminationTime = termination;
  if (address.empty()) return false;
  // An address without a path names the device's root. One that is no URL, or whose path cannot go
  // into a request line, is a subscription this thread can neither pull, renew nor cancel: a
  // failed one (which waits before the next try), not one to create again at once.
  std::string path;
  if (!onvif::GetUrlPath(address, &path)) path.clear();
  if (address.find("//") == std::string::npos || !onvif::IsSafeRequestPath(path)) {
    NETDEV_LOGW("onvif_cam: the subscription's address has no usable path; it is not pulled");
    return false;
  }
  m_bstrSubscriptionPath = path;
  m_bSubscribed = true;
  m_bMotionActive = false;
  return true;
}

bool COnvifDevice::PullMessages() {
  if (!m_bSubscribed && !CreatePullPoint()) {
    IoPause(m_nCreateRetryMs);
    return false;
  }
  EventClockWhenDue();
  const std::string path = m_bstrSubscriptionPath;
  int status = 0;
  const std::string reply = SendSoapToDevice(path.c_str(), BuildPullMessagesRequest(kPullTimeoutSeconds),
                                             "PullMessages", 1, 1, &status, 0, kPullTimeoutSeconds);
  const std::string failure = BuildHttpErrorMessage("PullMessages", status, reply);
  if (!failure.empty()) {
    // A pull cut by Disconnect is no failure of the device.
    if (!m_bIoThreadRun && t_ioOwner == this) return false;
    ReportEventFailure(failure, status);
    // A refusal may come from a clock gone off (the signature's time): it is read again first.
    if (status != 0) m_nClockReadAtMs = -1;
    // Only answers count: an unreachable device keeps its subscription until it answers again.
    if (status != 0 && ++m_nPullFailures >= kPullFailuresBeforeResubscribe) {
      m_bstrSubscriptionPath.clear();
      m_bSubscribed = false;
      m_nPullFailures = 0;
    }
    IoPause(m_nPullRetryMs);
    return false;
  }
  m_nPullFailures = 0;
  const std::string source = ServicePath(m_bstrVideoSourceToken);
  ApplyMotionEvents(reply.c_str(), source.c_str());
  bool none = false;
  {
    std::lock_guard<std::mutex> g(m_csDio);
    none = m_RelayOutputs.empty() && m_DigitalInputs.empty();
  }
  // A device without relays and inputs is asked for its lists on their own schedule, not after
  // every pull.
  if (none && TakeWhenDue(&m_nListsReadAtMs, m_nListReadMs)) GetDioPorts();
  ApplyDioEvents(reply.c_str());
  return true;
}

bool COnvifDevice::IsRenewDue() {
  EventClockWhenDue();
  return onvif::GetSecondsBetween(DeviceTime(), m_stTerminationTime) < kRenewBelowSeconds;
}

bool COnvifDevice::RenewSubscription() {
  if (!m_bSubscribed || !m_bIoThreadRun) return false;
  if (!IsRenewDue()) return true;
  EventTimeSync();
  const std::string path = m_bstrSubscriptionPath;
  int status = 0;
  const std::string reply = SendSoapToDevice(path.c_str(), onvif::BuildRenewRequest(), "Renew", 1, 1, &status, 0, 0);
  const std::string failure = BuildHttpErrorMessage("Renew", status, reply);
  if (!failure.empty()) {
    ReportEventFailure(failure, status);
    return false;
  }
  SYSTEMTIME now = DeviceTime(), termination = m_stTerminationTime;
  onvif::ParseRenewResponse(reply, &now, &termination);
  SetDeviceTime(now);
  m_stTerminationTime = termination;
  return true;
}

bool COnvifDevice::Unsubscribe() {
  const std::string path = m_bstrSubscriptionPath;
  const bool subscribed = m_bSubscribed;
  m_bstrSubscriptionPath.clear();
  m_bSubscribed = false;
  // Without a subscription there is nothing to cancel.
  if (!subscribed) return false;
  EventClockWhenDue();
  int status = 0;
  const std::string reply =
      SendSoapToDevice(path.c_str(), BuildUnsubscribeRequest(), "Unsubscribe", 1, 1, &status, 0, 0);
  const std::string failure = BuildHttpErrorMessage("Unsubscribe", status, reply);
  if (!failure.empty()) {
    ReportEventFailure(failure, status);
    return false;
  }
  return true;
}

bool COnvifDevice::ApplyMotionEvents(const char* reply, const char* videoSourceToken) {
  EventList items;
  SYSTEMTIME now{};
  if (!ParseMotionAlarms(reply, &now, &items)) return false;
  const std::string token = videoSourceToken ? videoSourceToken : "";
  for (size_t i = 0; i < items.size(); ++i) {
    const COnvifEventItem& item = *items[i];
    if (item.m_bstrToken != token) continue;
    const bool active = item.m_nState == 1;
    if (active == m_bMotionActive) continue;
    SYSTEMTIME local{};
    if (!platform::UtcToLocalTime(item.m_stUtcTime, &local)) local = platform::GetLocalTimeNow();
    m_bMotionActive = active;
    SendEventRecord(1, local, active, 0, 0, "");
    if (i + 1 < items.size()) IoPause(m_nMotionGapMs);
  }
  return true;
}

bool COnvifDevice::ApplyDioEvents(const char* reply) {
  EventList relays, inputs;
  SYSTEMTIME now{};
  if (!ParsePullMessagesResponse(reply, &now, &relays, &inputs)) return false;
  // The states change under the lock; the host's file is written after it.
  std::vector<std::pair<int, int>> inputWrites, relayWrites;
  // The first entry of the item's token takes a changed state.
  auto apply = [](const EventList& items, auto& list, std::vector<std::pair<int, int>>* writes) {
    for (const auto& item : items)
      for (size_t i = 0; i < list.size(); ++i) {
        if (list[i]->m_bstrToken != item->m_bstrToken) continue;
        if (list[i]->m_nState != item->m_nState) {
          list[i]->m_nState = item->m_nState;
          writes->emplace_back(static_cast<int>(i), item->m_nState);
        }
        break;
      }
  };
  {
    std::lock_guard<std::mutex> g(m_csDio);
    apply(inputs, m_DigitalInputs, &inputWrites);
    apply(relays, m_RelayOutputs, &relayWrites);
  }
  for (const auto& [port, state] : inputWrites) generic::WriteLatestSetting(m_nCameraID, "DigitalInput", port, state);
  for (const auto& [port, state] : relayWrites) generic::WriteLatestSetting(m_nCameraID, "DigitalOutput", port, state);
  return true;
}

std::string COnvifDevice::FormatEventRecord(int camera, int eventId, const SYSTEMTIME& t, bool start, int sensor,
                                            int inOut, const char* sensorName) {
  char time[64];
  std::snprintf(time, sizeof time, "%04d%02d%02d%02d%02d%02d%03d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond, t.wMilliseconds);
  std::string text = "{\"nSite\":1,\"nCamera\":" + std::to_string(camera) +
                     ",\"strCameraName\":\"ONVIFCamera\",\"nEventID\":" + std::to_string(eventId) +
                     ",\"nSensor\":" + std::to_string(sensor) + ",\"nInOut\":" + std::to_string(inOut) +
                     ",\"strSensorName\":\"" + (sensorName ? sensorName : "") + "\",\"" +
                     (start ? "nStartTime" : "nEndTime") + "\":" + time +
                     ",\"bTestEvent\":false,\"bIsStatus\":false,"
                     "\"strSiteUUID\":\"00000000-0000-0000-0000-000000000000\",\"strMessage\":\"\"}";
  return text;
}

void COnvifDevice::SendEventRecord(int eventId, SYSTEMTIME localTime, bool start, int sensor, int inOut,
                                   const char* sensorName) {
  if (m_bHostReleased) return;
  if (!Callbacks().data) return;
  std::string text = FormatEventRecord(ConnTarget().cameraId + 1, eventId, localTime, start, sensor, inOut, sensorName);
  HostData(static_cast<CODEC_TYPE>(0), FRAME_EVENT, static_cast<LONG>(text.size() + 1), 0, 0, 0, text.data());
}

}  // namespace onvifcam
