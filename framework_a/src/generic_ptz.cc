// CGenericCamDevice's PTZ from the description file: the host's calls post this generation's codes
// to the CGI worker (generic::CgiPtzWorker, the build's rules), whose requests BuildPTZCommand
// makes; with ptz.method "ONVIF" they go to COnvifDevice's own worker.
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
  return support;
}

int CGenericCamDevice::BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) {
  const PtzKeys* keys = FindKeys(code);
  if (!keys) return 0;
  if (stop) return keys->stopKey ? FormatIniTemplate(keys->stopKey, out, 0) : 0;
  int argument = 0;
  switch (code) {
    case kPtzPanLeft:
    case kPtzPanRight:
      argument = m_ptz.Values().panSpeed;
      break;
    case kPtzTiltUp:
    case kPtzTiltDown:
      argument = m_ptz.Values().tiltSpeed;
      break;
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
  const int n = ModelSectionFor(model);
  if (n > 0) SetModelSection("model" + std::to_string(n));
  if (PtzOnvif())
    return COnvifDevice::InitPTZCtrl(cameraId, address, port, user, password, info);
  if (!info) return E_POINTER;
  m_ptz.Stop();
  m_nPTZCameraID = cameraId;
  m_szPTZAddress = address ? address : "";
  m_nPTZHttpPort = port;
  GetCredentials(user, password, &m_szPTZUser, &m_szPTZPassword);
  info->pText = m_szPTZModel;
  GetPTZCapabilities(info);
  m_ptz.ApplyCapabilities(generic::CapabilitiesOf(*info, m_nCgiPresetStart));
  if (!m_bPTZSupport) return E_FAIL;
  // The requests join the set of the CGI exchanges, so the object's cuts reach them too.
  m_ptz.Start({m_szPTZAddress, m_nPTZHttpPort, m_szPTZUser, m_szPTZPassword, &m_cgiSockets});
  return S_OK;
}

void CGenericCamDevice::DeinitPTZCtrl() {
  if (PtzOnvif()) {
    COnvifDevice::DeinitPTZCtrl();
    return;
  }
  m_ptz.Stop();
}

// COnvifDevice's worker takes the same codes; without a running worker (no ptz.support, or
// before InitPTZCtrl) nothing is queued: the message would wait for ever.
void CGenericCamDevice::PostMove(int code, int parameter) {
  if (!PtzOnvif()) return m_ptz.PostMove(static_cast<unsigned>(code), parameter);
  if (!ThreadRunning()) return;
  if (GetThreadMsgCount() < 2) PutThreadMsg(static_cast<uint32_t>(code), static_cast<uint32_t>(parameter), nullptr);
}

void CGenericCamDevice::PostAlways(int code, int parameter) {
  if (!PtzOnvif()) return m_ptz.PostAlways(static_cast<unsigned>(code), parameter);
  if (!ThreadRunning()) return;
  PutThreadMsg(static_cast<uint32_t>(code), static_cast<uint32_t>(parameter), nullptr);
}

void CGenericCamDevice::SetPanSpeed(int speed) {
  if (PtzOnvif()) return COnvifDevice::SetPanSpeed(speed);
  m_ptz.SetPanSpeed(speed, kPtzPanSpeed);
}

void CGenericCamDevice::SetTiltSpeed(int speed) {
  if (PtzOnvif()) return COnvifDevice::SetTiltSpeed(speed);
  m_ptz.SetTiltSpeed(speed, kPtzTiltSpeed);
}
