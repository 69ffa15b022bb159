#include "wisenet_device.h"

#include <cstdio>

#include "common/ptz_record.h"
#include "platform/registry.h"

namespace {

constexpr netdev::PtzRecord kPtz{.caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, 6, PTZ_CAP_FOCUS}),
                                 .pan = {1, 100, 50},
                                 .tilt = {1, 100, 50},
                                 .presets = 100};

constexpr const char* kVideoProfiles = "stw-cgi/media.cgi?msubmenu=videoprofile&action=view";
constexpr const char* kPresetList = "stw-cgi/ptzconfig.cgi?msubmenu=preset&action=view&Channel=0";
constexpr const char* kContinuous = "stw-cgi/ptzcontrol.cgi?msubmenu=continuous&action=control&NormalizedSpeed=True&";
constexpr const char* kContinuousPlain = "stw-cgi/ptzcontrol.cgi?msubmenu=continuous&action=control&";
constexpr int kMaxVideoProfiles = 29;
constexpr int kVideoProfileReply = 16000;

std::string Axis(const char* word, int value) { return std::string(kContinuous) + word + "=" + std::to_string(value); }
std::string Plain(const char* word, const char* value) { return std::string(kContinuousPlain) + word + "=" + value; }

// A preset name runs to the end of its line: names with blanks ("Gate Two") must come back whole,
// or storing the preset again would rename it on the camera.
HRESULT PresetNameOf(const char* reply, const char* pattern, char* out, int size) {
  constexpr auto kCut = generic::ReplyCut::kGenerationA;
  if (SUCCEEDED(generic::CutReplyValue(kCut, reply, pattern, "=", "\n", out, size))) return S_OK;
  return generic::CutReplyValue(kCut, reply, pattern, "=", nullptr, out, size);
}

}  // namespace

HRESULT CWisenetDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevStreamProfile) return GetInterface(static_cast<IQVNetDevStreamProfile*>(this), out);
  return CGenericCamDevice::NonDelegatingQueryInterface(iid, out);
}

HRESULT CWisenetDevice::AfterConnect() {
  const HRESULT hr = CGenericCamDevice::AfterConnect();
  if (SUCCEEDED(hr)) return hr;
  // The camera's own path of a profile; the name goes in as one encoded path segment.
  const std::string profile = StreamSelector();
  return OpenRtspClient(generic::PercentEncode(profile) + "/media.smp");
}

HRESULT CWisenetDevice::GetPTZCapabilities(_tagPTZINFO* info) {
  if (!info) return 0;
  netdev::WritePtzInfo(kPtz, info);
  m_nCgiPresetCount = kPtz.presets;
  m_nCgiPresetStart = 1;
  return LoadPresetNames();
}

int CWisenetDevice::LoadPresetNames() {
  std::string reply;
  const HRESULT hr = CgiRequest(m_szPTZAddress.c_str(), m_nPTZHttpPort, m_szPTZUser.c_str(), m_szPTZPassword.c_str(),
                                kPresetList, &reply);
  if (FAILED(hr)) return hr;
  for (int i = 0; i < m_nCgiPresetCount; ++i) {
    const int p = i + m_nCgiPresetStart;
    char pattern[32];
    std::snprintf(pattern, sizeof pattern, "Preset.%d.Name", p);
    char value[1024] = {};
    if (SUCCEEDED(PresetNameOf(reply.c_str(), pattern, value, sizeof value)))
      WritePresetName(p, value);
  }
  return m_nCgiPresetCount;
}

std::string CWisenetDevice::GetCameraPresetName(int preset) {
  char pattern[32];
  std::snprintf(pattern, sizeof pattern, "Preset.%d.Name", preset);
  std::string reply;
  if (FAILED(CgiRequest(m_szPTZAddress.c_str(), m_nPTZHttpPort, m_szPTZUser.c_str(), m_szPTZPassword.c_str(),
                        kPresetList, &reply)))
    return {};
  char value[1024] = {};
  if (FAILED(PresetNameOf(reply.c_str(), pattern, value, sizeof value))) return {};
  return value;
}

std::string CWisenetDevice::PresetValueName(int preset) const {
  char name[40];
  std::snprintf(name, sizeof name, "%d%02dp", preset, m_nPTZCameraID);
  return name;
}

std::string CWisenetDevice::ReadPresetName(int preset) const {
  if (platform::Registry::OpenKey(kPresetNamesKey) != platform::kRegSuccess) return {};
  std::string name = platform::Registry::GetString(kPresetNamesKey, PresetValueName(preset)).value_or("");
  // A value written without its terminating NUL reads the same; one with an inner NUL ends there.
  const size_t nul = name.find('\0');
  if (nul != std::string::npos) name.resize(nul);
  return name.substr(0, 1023);
}

long CWisenetDevice::WritePresetName(int preset, const std::string& name) const {
  if (platform::Registry::OpenKey(kPresetNamesKey) != platform::kRegSuccess) {
    const long created = platform::Registry::CreateKey(kPresetNamesKey);
    if (created != platform::kRegSuccess) return created;
  }
  return platform::Registry::SetString(kPresetNamesKey, PresetValueName(preset), name);
}

int CWisenetDevice::BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) {
  if (method) *method = generic::kCgiGet;
  const generic::CgiPtzValues speeds = PtzWorker().Values();
  const int pan = speeds.panSpeed, tilt = speeds.tiltSpeed;
  switch (code) {
    case kPtzPanLeft: *out = Axis("Pan", stop ? 0 : -pan); return 1;
    case kPtzPanRight: *out = Axis("Pan", stop ? 0 : pan); return 1;
    case kPtzTiltUp: *out = Axis("Tilt", stop ? 0 : tilt); return 1;
    case kPtzTiltDown: *out = Axis("Tilt", stop ? 0 : -tilt); return 1;
    case kPtzZoomIn: *out = Axis("Zoom", stop ? 0 : 50); return 1;
    case kPtzZoomOut: *out = Axis("Zoom", stop ? 0 : -50); return 1;
    case kPtzFocusNear: *out = Plain("Focus", stop ? "Stop" : "Near"); return 1;
    case kPtzFocusFar: *out = Plain("Focus", stop ? "Stop" : "Far"); return 1;
    case kPtzIrisOpen: *out = Plain("Iris", stop ? "Stop" : "Open"); return 1;
    case kPtzIrisClose: *out = Plain("Iris", stop ? "Stop" : "Close"); return 1;
    case kPtzSetPreset: {
      if (stop) return 0;
      const int p = parameter + m_nCgiPresetStart;
      const std::string name = generic::PercentEncode(ReadPresetName(p));
      const char* action = GetCameraPresetName(p).empty() ? "add" : "update";
      *out = std::string("stw-cgi/ptzconfig.cgi?msubmenu=preset&action=") + action +
             "&Channel=0&Preset=" + std::to_string(p) + "&Name=" + name;
      return 1;
    }
    case kPtzGotoPreset:
      if (stop) return 0;
      *out = "stw-cgi/ptzcontrol.cgi?msubmenu=preset&action=control&Preset=" +
             std::to_string(parameter + m_nCgiPresetStart);
      return 1;
    case kPtzPanSpeed:
      if (!stop) PtzWorker().StorePanSpeed(parameter);
      return 0;
    case kPtzTiltSpeed:
      if (!stop) PtzWorker().StoreTiltSpeed(parameter);
      return 0;
    default: return 0;
  }
}

HRESULT CWisenetDevice::LoadProfiles() {
  if (m_bProfileOnvif) return CGenericCamDevice::LoadProfiles();
  std::string reply;
  if (FAILED(CgiRequest(m_szProfileAddress.c_str(), m_nProfileHttpPort, m_szProfileUser.c_str(),
                        m_szProfilePassword.c_str(), kVideoProfiles, &reply, kVideoProfileReply)))
    return CGenericCamDevice::LoadProfiles();
  // The reply is read first and the list refilled from it at once, under the lock the getters take.
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  m_ProfileParser.RemoveAllProfiles();
  m_ProfileParser.SetSeparators('=', ',', nullptr);
  for (int n = 1; n <= kMaxVideoProfiles; ++n) {
    char key[32];
    std::snprintf(key, sizeof key, "Profile.%d.Name", n);
    char value[1024] = {};
    if (!m_ProfileParser.GetValue(reply.c_str(), key, value, sizeof value)) break;
    auto profile = std::make_unique<generic::CStreamProfile>();
    profile->name = value;
    m_ProfileParser.AddProfile(std::move(profile));
  }
  return S_OK;
}

HRESULT CWisenetDevice::GetProfileSettingsSize(int index, int* size) {
  if (!size) return E_POINTER;
  return CGenericCamDevice::GetProfileSettingsSize(index, size);
}

HRESULT CWisenetDevice::GetProfileSettings(int index, char* buffer, int size) {
  if (!buffer) return E_POINTER;
  return CGenericCamDevice::GetProfileSettings(index, buffer, size);
}

HRESULT CWisenetDevice::SetProfileSettings(int index, char* settings) {
  if (!settings) return E_POINTER;
  return CGenericCamDevice::SetProfileSettings(index, settings);
}
