// CEtrovisionV2Device's IQVNetDevStreamProfile over config/video.cgi and config/video_info.cgi.
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "etrovision_device.h"
#include "etrovision_profiles.h"
#include "framework_a/model_names.h"
#include "framework_b/ini_profiles.h"

namespace etrovision {
namespace {

constexpr int kProfileReplySize = 4096;

// A text of a profile into the host's buffer: its size (+1) or a copy of at most size - 1 characters.
HRESULT TextSize(const std::string& text, int* size) {
  *size = static_cast<int>(text.size()) + 1;
  return S_OK;
}

HRESULT CopyText(const std::string& text, char* buffer, int size) {
  // Without this test, a size of 0 would turn size - 1 into a huge unsigned number and the copy
  // would run past the buffer.
  if (size <= 0) return E_FAIL;
  // One place is kept for the NUL: "Stream1" into a buffer of 4 becomes "Str".
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return S_OK;
}

}  // namespace

HRESULT CEtrovisionV2Device::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevBrandInfo || iid == IID_IQVNetDevExtDataCallback || iid == IID_IQVNetDevDriverInfo)
    return CIniCamDevice::NonDelegatingQueryInterface(iid, out);
  // The cast selects the IQVNetDevStreamProfile part of the object, whose address can differ from
  // that of the device itself.
  if (iid == IID_IQVNetDevStreamProfile) return GetInterface(static_cast<IQVNetDevStreamProfile*>(this), out);
  return CIniCamDevice::NonDelegatingQueryInterface(iid, out);
}

// Serves reads and changes alike, since a change is a GET whose query carries the new values. An
// HTTP status other than 200 is a failure. The login is the one InitProfileCtrl stored, separate
// from the digital I/O login, so InitProfileCtrl has to come first.
HRESULT CEtrovisionV2Device::ProfileGet(const std::string& path, std::string* reply) {
  reply->clear();
  return CgiTransact(m_szProfileAddress.c_str(), m_nProfilePort, m_szProfileUser.c_str(),
                     m_szProfilePassword.c_str(), path, false, reply, kProfileReplySize) == 200
             ? S_OK
             : E_FAIL;
}

HRESULT CEtrovisionV2Device::InitProfileCtrl(int cameraId, char* address, int port, char* user,
                                             char* password, char* model) {
  if (!address || !user || !password || !model) return E_POINTER;
  m_nProfileCameraId = cameraId;
  m_szProfileAddress = address;
  m_nProfilePort = port;
  // An empty user name swaps in both brand defaults; a password passed along with it is then
  // ignored.
  const bool defaults = user[0] == '\0';
  m_szProfileUser = defaults ? m_szBrandDefaultUser : user;
  m_szProfilePassword = defaults ? m_szBrandDefaultPassword : password;
  // FindModelIndex gives 0 for a model it does not find, and the marks of model 1 are used then.
  const int n = FindModelIndex(generic::GetBareModelName(model));
  generic::ReadProfileMarks(platform::IniFile::Load(IniPath()), n ? n : 1, &m_nSettingsMask, &m_nCapsMask);
  return S_OK;
}

// Both replies must arrive before the list is rebuilt. If either fails, the list is emptied, so
// the host sees no profiles instead of outdated ones.
HRESULT CEtrovisionV2Device::LoadProfiles() {
  std::string video, info;
  if (FAILED(ProfileGet("config/video.cgi", &video)) || FAILED(ProfileGet("config/video_info.cgi", &info))) {
    std::lock_guard<std::mutex> g(m_profilesLock);
    m_ProfileParser.RemoveAllProfiles();
    return E_FAIL;
  }
  // The replies are read first and the list refilled from them at once, under the lock: another
  // host thread's getters and changes see the old list or the new one, never one emptied under them.
  const int n = CountProfiles(video);
  const std::optional<std::string> mode = ReadSensorMode(video);
  std::lock_guard<std::mutex> g(m_profilesLock);
  // Set before the loop because FillProfileOptions takes the frame-rate range from it. A reply
  // without the key keeps the mode known so far.
  if (mode) m_bstrSensorMode = *mode;
  m_ProfileParser.SetSeparators(':', '\0', ",");
  m_ProfileParser.RemoveAllProfiles();
  for (int i = 0; i < n; ++i) {
    auto profile = std::make_unique<CStreamProfile>();
    FillProfileOptions(info, i, n, m_bstrSensorMode, m_nCapsMask, profile.get());
    ParseProfileValues(video, i, m_nSettingsMask, profile.get());
    m_ProfileParser.AddProfile(std::move(profile));
  }
  return S_OK;
}

// Returns a copy made under the lock, so a reload on another thread cannot change the text while
// the caller uses it.
std::string CEtrovisionV2Device::SensorMode() {
  std::lock_guard<std::mutex> g(m_profilesLock);
  return m_bstrSensorMode;
}

HRESULT CEtrovisionV2Device::GetCountOfProfiles(int* count) {
  if (!count) return E_POINTER;
  std::lock_guard<std::mutex> g(m_profilesLock);
  *count = m_ProfileParser.GetProfileCount();
  return S_OK;
}

// The host asks for the size and then for the text in two separate calls, with the lock released
// in between. If a reload makes the text longer meanwhile, CopyText cuts it to the buffer the host
// passed.
HRESULT CEtrovisionV2Device::GetProfileNameSize(int index, int* size) {
  if (!size) return E_POINTER;
  std::lock_guard<std::mutex> g(m_profilesLock);
  const CStreamProfile* p = m_ProfileParser.GetProfile(index);
  return p ? TextSize(p->name, size) : E_FAIL;
}

HRESULT CEtrovisionV2Device::GetProfileName(int index, char* buffer, int size) {
  if (!buffer) return E_POINTER;
  std::lock_guard<std::mutex> g(m_profilesLock);
  const CStreamProfile* p = m_ProfileParser.GetProfile(index);
  return p ? CopyText(p->name, buffer, size) : E_FAIL;
}

HRESULT CEtrovisionV2Device::GetProfileSettingsSize(int index, int* size) {
  if (!size) return E_POINTER;
  std::lock_guard<std::mutex> g(m_profilesLock);
  const CStreamProfile* p = m_ProfileParser.GetProfile(index);
  return p ? TextSize(p->settingsText, size) : E_FAIL;
}

HRESULT CEtrovisionV2Device::GetProfileSettings(int index, char* buffer, int size) {
  if (!buffer) return E_POINTER;
  std::lock_guard<std::mutex> g(m_profilesLock);
  const CStreamProfile* p = m_ProfileParser.GetProfile(index);
  return p ? CopyText(p->settingsText, buffer, size) : E_FAIL;
}

HRESULT CEtrovisionV2Device::GetProfileCodecCapSize(int index, int* size) {
  if (!size) return E_POINTER;
  std::lock_guard<std::mutex> g(m_profilesLock);
  const CStreamProfile* p = m_ProfileParser.GetProfile(index);
  // An empty option text is reported as a failure, not as a size of 1; GetProfileCodecCap applies
  // the same rule.
  return p && !p->optionsText.empty() ? TextSize(p->optionsText, size) : E_FAIL;
}

HRESULT CEtrovisionV2Device::GetProfileCodecCap(int index, char* buffer, int size) {
  if (!buffer) return E_POINTER;
  std::lock_guard<std::mutex> g(m_profilesLock);
  const CStreamProfile* p = m_ProfileParser.GetProfile(index);
  return p && !p->optionsText.empty() ? CopyText(p->optionsText, buffer, size) : E_FAIL;
}

HRESULT CEtrovisionV2Device::GetProfileCapSize(int index, const char* codec, int* size) {
  // The helper works on the list itself, so the lock is held for the whole call.
  std::lock_guard<std::mutex> g(m_profilesLock);
  return fwb::GetProfileCapSize(m_ProfileParser, index, codec, m_nCapsMask, size);
}

HRESULT CEtrovisionV2Device::GetProfileCap(int index, const char* codec, char* buffer, int size) {
  std::lock_guard<std::mutex> g(m_profilesLock);
  return fwb::GetProfileCap(m_ProfileParser, index, codec, m_nCapsMask, buffer, size);
}

// Sends the settings of every profile, not just the changed one, together with the sensor mode. An
// index beyond the current count adds profiles up to that index. The list itself is not altered
// when an existing profile changes.
HRESULT CEtrovisionV2Device::SetProfileSettings(int index, char* settings) {
  if (!settings) return E_POINTER;
  // An index past the last profile a camera can hold would add profiles it has no key for.
  if (index < 0 || index >= kMaxProfiles) return E_INVALIDARG;
  std::string query = "config/video.cgi?";
  int count = 0;
  {
    // The query is built from the list as it is now; the camera is asked without the lock, so a
    // getter on another host thread does not wait for the camera.
    std::lock_guard<std::mutex> g(m_profilesLock);
    count = m_ProfileParser.GetProfileCount();
    for (int i = 0; i < count; ++i) {
      const CStreamProfile& p = *m_ProfileParser.GetProfile(i);
      // The changed profile takes the host's text and the others their own stored text; p supplies
      // whatever key the text lacks.
      if (!AppendProfileParams(&query, i == index ? std::string_view(settings) : p.settingsText, p, i))
        return E_INVALIDARG;
    }
    CStreamProfile defaults;
    SetDefaultProfileValues(&defaults);
    // Fills the gap up to the wanted index: with 2 profiles and index 3, numbers 3 and 4 are both
    // sent with the host's settings, completed by the defaults. For an existing index the loop
    // does not run.
    for (int k = count; k <= index; ++k)
      if (!AppendProfileParams(&query, settings, defaults, k)) return E_INVALIDARG;
    // Only a change of the first profile can move the sensor mode. When the list is still empty,
    // GetProfile(0) yields no profile and the current mode is sent.
    const std::string mode = index == 0
                                 ? DeriveSensorMode(settings, m_ProfileParser.GetProfile(0), m_bstrSensorMode)
                                 : m_bstrSensorMode;
    // The mode may come from a camera reply, so it gets the same check as the profile values.
    if (mode.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return E_INVALIDARG;
    AppendQueryParam(&query, "sensor_mode", mode);
  }
  std::string reply;
  if (FAILED(ProfileGet(query, &reply))) return E_FAIL;
  const HRESULT result = CheckVideoSetReply(reply);
  if (result != S_OK || index < count) return result;
  // The added profiles as the camera now reports them; the others keep their values until the
  // next LoadProfiles.
  std::string info;
  // The camera has already accepted the change, so a failure to read the options does not turn the
  // result into an error; the new profiles are just not listed yet.
  if (FAILED(ProfileGet("config/video_info.cgi", &info))) return result;
  std::lock_guard<std::mutex> g(m_profilesLock);
  // A reload on another host thread meanwhile may already list them.
  for (int k = m_ProfileParser.GetProfileCount(); k <= index; ++k) {
    auto profile = std::make_unique<CStreamProfile>();
    // The count passed is index + 1, the number of profiles after the addition, because the
    // frame-rate range depends on it: adding index 2 in mode "720pb" gives "1-20", where a count
    // of 2 would give "1-30".
    FillProfileOptions(info, k, index + 1, m_bstrSensorMode, m_nCapsMask, profile.get());
    ParseProfileValues(reply, k, m_nSettingsMask, profile.get());
    m_ProfileParser.AddProfile(std::move(profile));
  }
  return result;
}

}  // namespace etrovision
