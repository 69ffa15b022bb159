// PTZ control of COnvifDevice: the worker that sends each queued command, the repeat thread that
// stops a move 350 ms after the last accepted command, presets and speeds.
#include <cmath>
#include <cstdio>

#include "common/ptz_record.h"
#include "framework_a/onvif_device.h"
#include "framework_a/onvif_xml.h"
#include "platform/thread.h"

namespace {

// What a device answers before its PTZ node is read: the six motions, speeds 0 to 50 from 5.
constexpr netdev::PtzRecord kOnvifPtz{
    .caps = netdev::PtzCapsFirst(6), .pan = {0, 50, 5}, .tilt = {0, 50, 5}, .presets = 255};

constexpr const char* kDeviceServicePath = "onvif/device_service";
// The repeat thread compares with >, so 350 itself is not yet enough. It looks about every 50 ms,
// which puts the stop in the queue roughly 350 to 400 ms after the last accepted command.
constexpr uint32_t kAutoStopMs = 350;
// BuildOnvifPTZRequest handles this code as a literal case 19, so the two have to change together.
constexpr uint32_t kRepeatCode = 19;
}  // namespace

HRESULT COnvifDevice::InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                                  _tagPTZINFO* info) {
  SetConnectInfo(cameraId, address, port, user, password);
  if (info) info->pText = m_szPTZInfoText;
  // A second failure does not prevent the start: without a media path GetPTZCapabilities keeps the
  // built-in values and the worker runs with those.
  if (!GetCapabilities()) GetCapabilities();
  _tagPTZINFO local{};
  // StartPTZWorker needs the speeds even when the caller wants no record, so a local one takes its
  // place.
  _tagPTZINFO* target = info ? info : &local;
  GetPTZCapabilities(target);
  return StartPTZWorker(*target);
}

HRESULT COnvifDevice::StartPTZWorker(const _tagPTZINFO& info) {
  // Stored before the threads start, because the worker multiplies the speeds into velocities and
  // the setters clamp against these limits.
  m_nPTZPanSpeed = info.panSpeedDefault;
  m_nPTZPanSpeedMin = info.panSpeedMin;
  m_nPTZPanSpeedMax = info.panSpeedMax;
  m_nPTZTiltSpeed = info.tiltSpeedDefault;
  m_nPTZTiltSpeedMin = info.tiltSpeedMin;
  m_nPTZTiltSpeedMax = info.tiltSpeedMax;
  // A second InitPTZCtrl keeps the threads that run.
  if (CreateThread()) PostPTZ(9, 0);
  if (!m_hPTZRepeatThread.joinable()) {
    // Set before the thread exists, since its loop tests the flag at once. The Reset below removes
    // a wake-up left by StopPTZWorker, which would cut the wait short.
    m_bPTZRepeatRun = 1;
    m_bPTZAutoStopPending = false;  // a stop left in the queue of a worker that ended is gone
    m_PTZRepeatWake.Reset();
    m_hPTZRepeatThread = std::thread([this] { PTZRepeatThread(); });
  }
  return S_OK;
}

void COnvifDevice::FillPTZCapabilities(_tagPTZINFO* info) {
  netdev::WritePtzInfo(kOnvifPtz, info);
  m_nPTZZoomSpeed = 5;
  m_nPTZRepeatInterval = 50;
}

HRESULT COnvifDevice::GetPTZCapabilities(_tagPTZINFO* info) {
  if (!info) return E_POINTER;
  // The defaults come first, so each early return below leaves a usable record, and no speed space
  // of a node read earlier stays in force.
  FillPTZCapabilities(info);
  ResetPTZSpaces();
  m_nPTZPresetBase = 1;
  const std::string media = ServicePath(m_bstrMediaPath);
  if (media.empty()) return S_OK;
  SyncDeviceTime();
  ProfileList fresh;
  onvif::ParseGetProfilesResponse(SendSoapToDevice(media.c_str(), onvif::BuildGetProfilesRequest(), "GetProfiles", 1, 0),
                                  &fresh);
  std::string nodeToken;
  {
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    m_Profiles = std::move(fresh);
    if (m_Profiles.empty()) return S_OK;
    // The first profile carries the PTZ commands: BuildOnvifPTZRequest puts this token into its
    // requests. The node token is copied out so that the next exchange runs without the lock.
    m_bstrProfileToken = m_Profiles.front()->m_bstrToken;
    nodeToken = m_Profiles.front()->m_bstrPTZNodeToken;
  }
  _tagONVIF_PTZ_NODE node;
  if (RequestPTZNode(nodeToken, &node)) {
    ApplyPTZNode(node);
    info->presetCount = node.nMaxPresets;
  }
  return S_OK;
}

void COnvifDevice::ApplyPTZNode(const _tagONVIF_PTZ_NODE& node) {
  // A node need not list a speed space (the schema allows none); the device then takes speeds in
  // the generic one, 0 to 1. A step of 0 would send every move with velocity 0.
  constexpr float kGenericSpeedStep = 0.02f;
  auto step = [](bool listed, float min, float max) {
    // One unit of speed is a fiftieth of the space, matching the top speed of 50. A space of 0 to
    // 1 gives 0.02, so speed 5 becomes 0.1 and speed 50 becomes 1. A span too large for a float is
    // infinite and takes the generic step.
    const float s = (max - min) * 0.02f;
    return listed && std::isfinite(s) ? s : kGenericSpeedStep;
  };
  m_fPTZPanTiltStep = step(node.bPanTiltSpeedSpace, node.fPanTiltMin, node.fPanTiltMax);
  m_fPTZZoomStep = step(node.bZoomSpeedSpace, node.fZoomMin, node.fZoomMax);
  // A velocity space that does not hold both directions and 0 cannot carry a move and its stop.
  const OnvifPtzRange* ranges[3] = {&node.panVelocity, &node.tiltVelocity, &node.zoomVelocity};
  for (int axis = 0; axis < 3; ++axis) {
    const OnvifPtzRange& r = *ranges[axis];
    // A space of 0 to 1 fails this test and is replaced by -1 to 1; one of -0.5 to 0.5 is kept.
    const bool usable = r.present && r.min < 0 && r.max > 0;
    m_fPTZVelocityRange[axis][0] = usable ? r.min : -1.0f;
    m_fPTZVelocityRange[axis][1] = usable ? r.max : 1.0f;
  }
}

void COnvifDevice::ResetPTZSpaces() {
  // With a step of 1 the default speed 5 gives a velocity of 5, which ClampPTZVelocity cuts to 1.
  // Until a node is read, any speed from 1 up therefore moves at full velocity.
  m_fPTZZoomStep = m_fPTZPanTiltStep = 1.0f;
  for (auto& range : m_fPTZVelocityRange) {
    range[0] = -1.0f;
    range[1] = 1.0f;
  }
}

// Axis 0 is pan, 1 tilt and 2 zoom; any other number uses the pan range. With a range of -1 to 1,
// a velocity of -1.4 becomes -1, so the direction is kept.
float COnvifDevice::ClampPTZVelocity(int axis, float velocity) const {
  const float* range = m_fPTZVelocityRange[axis < 0 || axis > 2 ? 0 : axis];
  return velocity < range[0] ? range[0] : velocity > range[1] ? range[1] : velocity;
}

int COnvifDevice::RequestPTZNode(const std::string& nodeToken, _tagONVIF_PTZ_NODE* node) {
  // GetNode belongs to the PTZ service; the device service only when the device named none.
  std::string path = ServicePath(m_bstrPTZPath);
  if (path.empty()) path = kDeviceServicePath;
  const std::string reply =
      SendSoapToDevice(path.c_str(), onvif::BuildGetNodeRequest(nodeToken.c_str()), "PTZGetNode", 1, 0);
  return onvif::ParseGetNodeResponse(reply, node);
}

// BuildOnvifPTZRequest makes no request for code 20, so a running move keeps its velocity; the
// stored speed takes effect when the next move is built.
void COnvifDevice::SetPanSpeed(int speed) {
  int s = speed > m_nPTZPanSpeedMax ? m_nPTZPanSpeedMax : speed < m_nPTZPanSpeedMin ? m_nPTZPanSpeedMin : speed;
  m_nPTZPanSpeed = s;
  PostPTZ(20, static_cast<uint32_t>(s));
}

// Works like SetPanSpeed: code 21 sends nothing either, and the next tilt move reads the clamped
// value.
void COnvifDevice::SetTiltSpeed(int speed) {
  int s = speed > m_nPTZTiltSpeedMax ? m_nPTZTiltSpeedMax : speed < m_nPTZTiltSpeedMin ? m_nPTZTiltSpeedMin : speed;
  m_nPTZTiltSpeed = s;
  PostPTZ(21, static_cast<uint32_t>(s));
}

void COnvifDevice::PostPTZ(uint32_t code, uint32_t param) {
  // Without InitPTZCtrl there is no worker: nothing would ever take the message.
  if (!ThreadRunning()) return;
  PutThreadMsg(code, param, nullptr);
}

// Turns a command code into a SOAP body; an empty string means there is nothing to send. A
// non-zero stop asks for the request that ends the command: codes 1 to 6 and 19 give a Stop, the
// others an empty string.
std::string COnvifDevice::BuildOnvifPTZRequest(int code, int stop, int param) {
  const std::string profile = ServicePath(m_bstrProfileToken);
  if (code >= 1 && code <= 6 && stop) return onvif::BuildStopRequest(profile.c_str());
  // The velocities stay inside the node's continuous velocity spaces (a device refuses, or
  // misreads, one outside them).
  const float pan = static_cast<float>(m_nPTZPanSpeed) * m_fPTZPanTiltStep;
  const float tilt = static_cast<float>(m_nPTZTiltSpeed) * m_fPTZPanTiltStep;
  const float zoom = static_cast<float>(m_nPTZZoomSpeed) * m_fPTZZoomStep;
  switch (code) {
    // The moves come in pairs of opposite sign: at speed 5 and step 0.02, code 1 gives -0.1 and
    // code 2 gives 0.1.
    case 1: return onvif::BuildContinuousMoveRequest(profile.c_str(), ClampPTZVelocity(0, -pan), 0);
    case 2: return onvif::BuildContinuousMoveRequest(profile.c_str(), ClampPTZVelocity(0, pan), 0);
    case 3: return onvif::BuildContinuousMoveRequest(profile.c_str(), 0, ClampPTZVelocity(1, tilt));
    case 4: return onvif::BuildContinuousMoveRequest(profile.c_str(), 0, ClampPTZVelocity(1, -tilt));
    case 5: return onvif::BuildContinuousZoomRequest(profile.c_str(), ClampPTZVelocity(2, zoom));
    case 6: return onvif::BuildContinuousZoomRequest(profile.c_str(), ClampPTZVelocity(2, -zoom));
    case 19: return onvif::BuildStopRequest(profile.c_str());
    default: break;
  }
  if (stop) return {};
  if (code == 7 || code == 8) {
    // Presets are looked up by their number as text: param 0 with base 1 is "1". The sum is made
    // in long long so that a large param cannot overflow.
    const std::string name = std::to_string(static_cast<long long>(param) + m_nPTZPresetBase);
    const std::string token = FindPTZPresetToken(name);
    // An unknown preset gives an empty request, which SendPTZMessage drops before it touches the
    // move in progress.
    if (code == 8) return token.empty() ? std::string() : onvif::BuildGotoPresetRequest(profile.c_str(), token.c_str());
    // Kept until the reply arrives, when FinishPTZCmd pairs the token found there with this name.
    m_bstrPTZPendingPreset = name;
    return onvif::BuildSetPresetRequest(profile.c_str(), name.c_str(), token.c_str());
  }
  if (code == 9) return onvif::BuildGetPresetsRequest(profile.c_str());
  return {};
}

int COnvifDevice::ThreadMessageProc(uint32_t code, uint32_t flags, void*) {
  if (code == m_nPTZQuitCode) return -1;
  // The pending flag is cleared after this call and not before it; otherwise the repeat thread
  // could queue a second stop while the first is still being sent.
  const int result = SendPTZMessage(code, flags);
  if (code == kRepeatCode) m_bPTZAutoStopPending = false;  // handled: the repeat thread may post the next
  return result;
}

int COnvifDevice::SendPTZMessage(uint32_t code, uint32_t flags) {
  const std::string request = BuildOnvifPTZRequest(static_cast<int>(code), 0, static_cast<int>(flags));
  if (request.empty()) return 0;
  // The move may have ended while the stop waited in the queue; then no traffic is needed.
  if (code == kRepeatCode && m_nPTZCurrentCmd == 0) return 0;
  SyncDeviceTime();
  EnsurePTZReady();
  const int current = m_nPTZCurrentCmd;
  // A change of command ends the running one first: from 1 to 2, a Stop goes out and then the new
  // move, even if the Stop was refused. Repeating the same code sends the move again without a
  // Stop and so renews the 350 ms.
  if (current != static_cast<int>(code) || code == kRepeatCode) {
    const std::string stop = BuildOnvifPTZRequest(current, 1, -1);
    if (!stop.empty()) {
      // If the camera refuses this Stop, the automatic stop goes on to send its own request as a
      // second try. If that fails too, m_nPTZCurrentCmd stays set and the repeat thread posts
      // another one.
      if (SendPTZCmd(stop, current, 0, true) && code == kRepeatCode) {
        m_nPTZCurrentCmd = 0;
        return 0;
      }
    } else if (code == kRepeatCode) {
      // The last command was one without a Stop, such as a preset call (8) or the preset query
      // (9), so forgetting it is enough.
      m_nPTZCurrentCmd = 0;
      return 0;
    }
  }
  // A refused command changes neither the current command nor the time, so it does not put off the
  // automatic stop.
  if (SendPTZCmd(request, static_cast<int>(code), static_cast<int>(flags), false)) {
    m_nPTZCurrentCmd = static_cast<int>(code);
    m_dwPTZLastCmdTime = platform::GetTickCount();
  }
  return 0;
}

int COnvifDevice::SendPTZCmd(const std::string& request, int code) {
  char label[64];
  std::snprintf(label, sizeof label, "SendPTZCmd(%d)", code);
  const std::string path = ServicePath(m_bstrPTZPath);
  if (path.empty()) return 0;  // no PTZ service: a refused command
  return FinishPTZCmd(SendSoapToDevice(path.c_str(), request, label, 1, 0), code);
}

int COnvifDevice::FinishPTZCmd(const std::string& reply, int code) {
  if (!onvif::IsSoapResponseOk(reply)) return 0;
  if (code == 7) SetPTZPresetEntry(onvif::ParseSetPresetResponse(reply), m_bstrPTZPendingPreset);
  return 1;
}

void COnvifDevice::GetPTZPresets() {
  if (m_bPTZPresetsLoaded) return;
  const std::string path = ServicePath(m_bstrPTZPath), profile = ServicePath(m_bstrProfileToken);
  if (path.empty()) return;
  const std::string reply =
      SendSoapToDevice(path.c_str(), onvif::BuildGetPresetsRequest(profile.c_str()), "GetPTZPresets", 1, 0);
  // Set by an accepted reply alone, so a failed query is repeated at the next call, while a
  // success makes later calls return at once.
  m_bPTZPresetsLoaded = onvif::IsSoapResponseOk(reply);
  if (!m_bPTZPresetsLoaded) return;
  PresetList fresh;
  onvif::ParseGetPresetsResponse(reply, &fresh);
  std::lock_guard<std::mutex> g(m_csPTZPresets);
  m_PTZPresets = std::move(fresh);
}

void COnvifDevice::ClearPTZPresets() {
  std::lock_guard<std::mutex> g(m_csPTZPresets);
  m_PTZPresets.clear();
}

size_t COnvifDevice::PTZPresetCount() {
  std::lock_guard<std::mutex> g(m_csPTZPresets);
  return m_PTZPresets.size();
}

std::string COnvifDevice::FindPTZPresetToken(const std::string& name) {
  std::lock_guard<std::mutex> g(m_csPTZPresets);
  for (const auto& p : m_PTZPresets)
    if (p->m_bstrName == name) return p->m_bstrToken;
  return {};
}

// Keeps one entry per token: a known token gets the new name, an unknown one is appended. An empty
// token is ignored, as the entry could not be recalled by it.
void COnvifDevice::SetPTZPresetEntry(const std::string& token, const std::string& name) {
  if (token.empty()) return;
  std::lock_guard<std::mutex> g(m_csPTZPresets);
  for (auto& p : m_PTZPresets)
    if (p->m_bstrToken == token) {
      p->m_bstrName = name;
      return;
    }
  auto p = std::make_unique<COnvifPTZPreset>();
  p->m_bstrToken = token;
  p->m_bstrName = name;
  m_PTZPresets.push_back(std::move(p));
}

void COnvifDevice::PTZRepeatThread() {
  while (m_bPTZRepeatRun) {
    {
      std::lock_guard<std::mutex> g(m_csPTZRepeat);
      // The current command must be set, so an idle camera gets no stops. The pending flag limits
      // the queue to one automatic stop at a time, and the length test adds none to a queue that
      // is already at its limit.
      if (platform::TicksSince(m_dwPTZLastCmdTime) > kAutoStopMs && m_nPTZCurrentCmd != 0 &&
          !m_bPTZAutoStopPending && GetThreadMsgCount() < m_nPTZQueueLimit) {
        m_bPTZAutoStopPending = true;
        PostPTZ(kRepeatCode, 0);
      }
    }
    // Waits on an event instead of sleeping, so StopPTZWorker can end the thread without waiting
    // out the interval.
    m_PTZRepeatWake.Wait(static_cast<uint32_t>(m_nPTZRepeatInterval));
  }
}

void COnvifDevice::StopPTZWorker() {
  // The flag is cleared before the wake-up, so the woken thread finds it at 0. The repeat thread
  // is joined before the worker is told to quit, because it posts into the worker's queue.
  m_bPTZRepeatRun = 0;
  m_PTZRepeatWake.Set();
  if (m_hPTZRepeatThread.joinable()) m_hPTZRepeatThread.join();
  if (ThreadRunning()) {
    PutThreadMsg(m_nPTZQuitCode, 0, nullptr);
    WaitForThreadExit();
  }
}
