// CGenericCamDevice's PTZ from the description file: the host's calls post messages to the worker,
// which sends one CGI request per message; a repeat thread stops a move the host no longer repeats.
#include <cstring>

#include "common/base64.h"
#include "framework_a/generic_device.h"
#include "platform/ini_file.h"

namespace {

struct PtzKeys {
  int code;
  const char* key;
  const char* stopKey;  // nullptr: the command has nothing to stop
};
constexpr PtzKeys kPtzKeys[] = {
    {kPtzPanLeft, "ptz.move_left.cgi", "ptz.move_left_stop.cgi"},
    {kPtzPanRight, "ptz.move_right.cgi", "ptz.move_right_stop.cgi"},
    {kPtzTiltUp, "ptz.move_up.cgi", "ptz.move_up_stop.cgi"},
    {kPtzTiltDown, "ptz.move_down.cgi", "ptz.move_down_stop.cgi"},
    {kPtzZoomIn, "ptz.zoom_in.cgi", "ptz.zoom_in_stop.cgi"},
    {kPtzZoomOut, "ptz.zoom_out.cgi", "ptz.zoom_out_stop.cgi"},
    {kPtzSetPreset, "ptz.set_preset.cgi", nullptr},
    {kPtzGotoPreset, "ptz.goto_preset.cgi", nullptr},
    {kPtzFocusNear, "ptz.focus_near.cgi", "ptz.focus_near_stop.cgi"},
    {kPtzFocusFar, "ptz.focus_far.cgi", "ptz.focus_far_stop.cgi"},
    {kPtzFocusAuto, "ptz.focus_auto.cgi", nullptr},
    {kPtzIrisOpen, "ptz.iris_open.cgi", "ptz.iris_open_stop.cgi"},
    {kPtzIrisClose, "ptz.iris_close.cgi", "ptz.iris_close_stop.cgi"},
    {kPtzIrisAuto, "ptz.iris_auto.cgi", nullptr},
    {kPtzPanSpeed, "ptz.set_pan_speed.cgi", nullptr},
    {kPtzTiltSpeed, "ptz.set_tilt_speed.cgi", nullptr},
};

const PtzKeys* FindKeys(int code) {
  for (const PtzKeys& k : kPtzKeys)
    if (k.code == code) return &k;
  return nullptr;
}

bool Answered(int status) { return status == 200 || status == 204; }

}  // namespace

void CGenericCamDevice::ReadIniRange(const char* key, int* min, int* max, int* middle) const {
  const std::string v = GetModelString(key);
  const size_t comma = v.find(',');
  if (comma == std::string::npos) {
    *min = *max = *middle = 0;
    return;
  }
  *min = platform::LeadingInt(v.c_str());
  *max = platform::LeadingInt(v.c_str() + comma + 1);
  *middle = (*min + *max) / 2;
}

int CGenericCamDevice::ReadIniInt(const char* key, int* value) const {
  const int v = platform::LeadingInt(GetModelString(key).c_str());
  if (value) *value = v;
  return v;
}

int CGenericCamDevice::FormatIniTemplate(const char* key, std::string* out, int argument) const {
  auto tmpl = FindIniString(ModelSection(), key);
  if (!tmpl) return 0;
  *out = generic::SubstituteNumber(tmpl->substr(0, 511), argument);
  return 1;
}

HRESULT CGenericCamDevice::GetPTZCapabilities(_tagPTZINFO* info) {
  if (!info) return 0;
  for (int i = 0; i < 16; ++i) info->caps[i] = (i <= 6 || i == 8) ? 1 : 0;
  int mn = 0, mx = 0, mid = 0;
  ReadIniRange("ptz.pan_speed.range", &mn, &mx, &mid);
  info->panSpeedMin = mn;
  info->panSpeedMax = mx;
  info->panSpeedDefault = mid;
  ReadIniRange("ptz.tilt_speed.range", &mn, &mx, &mid);
  info->tiltSpeedMin = mn;
  info->tiltSpeedMax = mx;
  info->tiltSpeedDefault = mid;
  int v = 0;
  info->presetCount = ReadIniInt("ptz.preset_count", &v);
  m_nCgiPresetCount = v;
  ReadIniInt("ptz.preset_start_index", &m_nCgiPresetStart);
  const int support = ReadIniInt("ptz.support", &v);
  m_bPTZSupport = support;
  m_nCgiRepeatInterval = 50;
  m_nCgiStopDelay = 350;
  return support;
}

int CGenericCamDevice::BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) {
  const PtzKeys* keys = FindKeys(code);
  if (!keys) return 0;
  if (stop) return keys->stopKey ? FormatIniTemplate(keys->stopKey, out, 0) : 0;
  int argument = 0;
  switch (code) {
    case kPtzPanLeft:
    case kPtzPanRight: argument = m_nCgiPanSpeed; break;
    case kPtzTiltUp:
    case kPtzTiltDown: argument = m_nCgiTiltSpeed; break;
    case kPtzSetPreset:
    case kPtzGotoPreset: argument = parameter + m_nCgiPresetStart; break;
    case kPtzFocusAuto:
    case kPtzIrisAuto:
    case kPtzPanSpeed:
    case kPtzTiltSpeed: argument = parameter; break;
    default: argument = 0;
  }
  return FormatIniTemplate(keys->key, out, argument);
}

HRESULT CGenericCamDevice::InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                                       _tagPTZINFO* info) {
  char identified[128] = {};
  CheckIPCamModel(address, port, user, password, identified);
  std::string model = identified;
  SkipBrandPrefix(&model);
  std::snprintf(m_szPTZModel, sizeof m_szPTZModel, "%s", model.c_str());
  const int n = FindModelIndex(model);
  if (n > 0) SetModelSection("model" + std::to_string(n));
  if (PtzOnvif())
    return COnvifDevice::InitPTZCtrl(cameraId, address, port, user, password, info);
  if (!info) return E_POINTER;
  StopPtzWorker();
  m_nPTZCameraID = cameraId;
  m_szPTZAddress = address ? address : "";
  m_nPTZHttpPort = port;
  GetCredentials(user, password, &m_szPTZUser, &m_szPTZPassword);
  info->pText = m_szPTZModel;
  GetPTZCapabilities(info);
  m_nCgiPanSpeed = info->panSpeedDefault;
  m_nCgiPanSpeedMin = info->panSpeedMin;
  m_nCgiPanSpeedMax = info->panSpeedMax;
  m_nCgiTiltSpeed = info->tiltSpeedDefault;
  m_nCgiTiltSpeedMin = info->tiltSpeedMin;
  m_nCgiTiltSpeedMax = info->tiltSpeedMax;
  if (!m_bPTZSupport) return E_FAIL;
  m_nCgiLastMove = 0;
  m_bStopPosted = false;
  CreateThread();
  m_bCgiRepeatRun = 1;
  m_hCgiRepeatThread.Start([this] { PtzRepeatLoop(); });
  return S_OK;
}

void CGenericCamDevice::StopPtzWorker() {
  m_bCgiRepeatRun = 0;
  m_hCgiRepeatThread.RequestStop();
  m_hCgiRepeatThread.JoinForever();
  if (ThreadRunning()) {
    PutThreadMsg(kPtzQuit, 0, nullptr);
    WaitForThreadExit();
  }
}

void CGenericCamDevice::DeinitPTZCtrl() {
  if (PtzOnvif()) {
    COnvifDevice::DeinitPTZCtrl();
    return;
  }
  StopPtzWorker();
}

// Without a running worker (no ptz.support, or before InitPTZCtrl) nothing is queued: the message
// would wait for ever.
void CGenericCamDevice::PostMove(int code, int parameter) {
  const bool onvif = PtzOnvif();
  if ((!onvif && !m_bCgiRepeatRun) || !ThreadRunning()) return;
  if (GetThreadMsgCount() < 2) PutThreadMsg(static_cast<uint32_t>(code), static_cast<uint32_t>(parameter), nullptr);
}

void CGenericCamDevice::PostAlways(int code, int parameter) {
  const bool onvif = PtzOnvif();
  if ((!onvif && !m_bCgiRepeatRun) || !ThreadRunning()) return;
  PutThreadMsg(static_cast<uint32_t>(code), static_cast<uint32_t>(parameter), nullptr);
}

void CGenericCamDevice::SetPanSpeed(int speed) {
  if (PtzOnvif()) return COnvifDevice::SetPanSpeed(speed);
  if (speed > m_nCgiPanSpeedMax)
    speed = m_nCgiPanSpeedMax;
  else if (speed < m_nCgiPanSpeedMin)
    speed = m_nCgiPanSpeedMin;
  m_nCgiPanSpeed = speed;
  PostAlways(kPtzPanSpeed, speed);
}

void CGenericCamDevice::SetTiltSpeed(int speed) {
  if (PtzOnvif()) return COnvifDevice::SetTiltSpeed(speed);
  if (speed > m_nCgiTiltSpeedMax)
    speed = m_nCgiTiltSpeedMax;
  else if (speed < m_nCgiTiltSpeedMin)
    speed = m_nCgiTiltSpeedMin;
  m_nCgiTiltSpeed = speed;
  PostAlways(kPtzTiltSpeed, speed);
}

int CGenericCamDevice::SendPtzRequest(const std::string& request, int method) {
  const generic::CgiExchange ex =
      generic::HttpTransactAuth(m_szPTZAddress.c_str(), m_nPTZHttpPort, m_szPTZUser.c_str(), m_szPTZPassword.c_str(),
                                request, method, '?', generic::kCgiReplySize, &m_cgiSockets);
  return ex.status;
}

int CGenericCamDevice::ThreadMessageProc(uint32_t code, uint32_t flags, void* param) {
  if (PtzOnvif()) return COnvifDevice::ThreadMessageProc(code, flags, param);
  if (code == kPtzQuit) return -1;
  if (code == kPtzStop) m_bStopPosted = false;
  const int parameter = static_cast<int>(flags);
  int method = m_nCgiMethod;
  std::string request;
  const int built = BuildPTZCommand(static_cast<int>(code), 0, &request, parameter, &method);
  const int last = m_nCgiLastMove;
  if ((static_cast<int>(code) != last && built) || code == kPtzStop) {
    std::string stopRequest;
    int stopMethod = m_nCgiMethod;
    if (last && BuildPTZCommand(last, 1, &stopRequest, -1, &stopMethod)) {
      const int status = SendPtzRequest(stopRequest, stopMethod);
      if (code == kPtzStop && Answered(status)) {
        m_nCgiLastMove = 0;
        return 0;
      }
    } else if (code == kPtzStop) {
      // A command with nothing to stop ends here, instead of drawing a stop message every 50 ms.
      m_nCgiLastMove = 0;
      return 0;
    }
  }
  if (built) {
    const int status = SendPtzRequest(request, method);
    if (Answered(status)) {
      // The time first: the repeat thread must never see the new move with an old time.
      m_dwCgiLastMoveTime = m_ptzClock ? m_ptzClock() : platform::GetTickCount();
      m_nCgiLastMove = static_cast<int>(code);
    }
  }
  return 0;
}

void CGenericCamDevice::PtzRepeatLoop() {
  while (m_bCgiRepeatRun) {
    {
      std::lock_guard<std::mutex> g(m_csCgiPTZ);
      const uint32_t now = m_ptzClock ? m_ptzClock() : platform::GetTickCount();
      // One stop waits at a time, so a camera that stops answering does not pile them up.
      if (now - m_dwCgiLastMoveTime > static_cast<uint32_t>(m_nCgiStopDelay.load()) && m_nCgiLastMove != 0 &&
          !m_bStopPosted.exchange(true))
        PutThreadMsg(kPtzStop, 0, nullptr);
    }
    if (m_hCgiRepeatThread.SleepOrStop(static_cast<uint32_t>(m_nCgiRepeatInterval.load()))) break;
  }
}
