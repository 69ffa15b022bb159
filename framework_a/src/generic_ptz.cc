// CGenericCamDevice's PTZ from the description file: the host's calls post this generation's codes
// to the CGI worker (generic::CgiPtzWorker, the build's rules), whose requests BuildPTZCommand
// makes; with ptz.method "ONVIF" they go to COnvifDevice's own worker.
#include <cstring>

#include "common/base64.h"
#include "framework_a/generic_device.h"
#include "platform/ini_file.h"

int CGenericCamDevice::FormatIniTemplate(const char* key, std::string* out, int argument) const {
  auto tmpl = FindIniString(ModelSection(), key);
  if (!tmpl) return 0;
  *out = generic::SubstituteNumber(tmpl->substr(0, 511), argument);
  return 1;
}

HRESULT CGenericCamDevice::GetPTZCapabilities(_tagPTZINFO* info) {
  if (!info) return 0;
  const generic::CgiPtzCapabilities caps =
      generic::ReadCgiPtzCapabilities(platform::IniFile::Load(m_szIniPath), ModelSection());
  generic::FillPtzInfo(caps, info);
  m_nCgiPresetCount = caps.presetCount;
  m_nCgiPresetStart = caps.presetStartIndex;
  m_bPTZSupport = caps.support;
  return caps.support;
}

int CGenericCamDevice::BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) {
  const generic::CgiPtzKeys* keys = generic::FindCgiPtzKeysOfGenerationA(code);
  if (!keys) return 0;
  if (stop) return keys->stopKey ? FormatIniTemplate(keys->stopKey, out, 0) : 0;
  int argument = 0;
  switch (keys->argument) {
    case generic::CgiPtzArgument::kPanSpeed: argument = m_ptz.Values().panSpeed; break;
    case generic::CgiPtzArgument::kTiltSpeed: argument = m_ptz.Values().tiltSpeed; break;
    case generic::CgiPtzArgument::kPreset: argument = parameter + m_nCgiPresetStart; break;
    case generic::CgiPtzArgument::kParameter: argument = parameter; break;
    case generic::CgiPtzArgument::kZero: break;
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
