/*
 * Adds two things to the framework's INI-driven camera class: a search that keeps the devices that
 * identify, and two stream profiles read and written over HTTP. Profile text is parsed and built
 * by the asoni functions, while this class does the requests and guards the shared profile list
 * with m_csIniProfiles. The lock is not held during a request, so state is checked again or
 * rebuilt afterwards. When the camera does not answer, the profiles come from the description
 * file.
 */
#include "asoni_device.h"

#include <memory>
#include <vector>

#include "asoni_profiles.h"
#include "framework_b/ini_profiles.h"
#include "platform/ini_file.h"

namespace {

constexpr int kReplySize = 4096;

}  // namespace

// The cast selects the base subobject whose methods the host will call through the returned
// pointer.
HRESULT CAsoniDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevStreamProfile) return GetInterface(static_cast<IQVNetDevStreamProfile*>(this), out);
  return fwb::CGenericCamDevice::NonDelegatingQueryInterface(iid, out);
}

// ---- search ----

HRESULT CAsoniDevice::SearchIPCam(int option, int* count) {
  // The base search counts into a local, because its number is from before the filtering: if five
  // devices answer and two identify, the caller gets 2. On failure count is not written.
  int found = 0;
  const HRESULT hr = fwb::CGenericCamDevice::SearchIPCam(option, &found);
  if (FAILED(hr)) return hr;
  struct Entry {
    std::string address;
    int port = 80;
  };
  // The results are copied out first, since the framework's list is emptied and then refilled with
  // the identified devices.
  std::vector<Entry> entries;
  for (int i = 0; i < GetSearchedDevCounts(); ++i) {
    char text[1024] = {}, address[1024] = {};
    int port = 0;
    if (FAILED(GetIPCamModelFromSearch(i, text, address, &port))) continue;
    entries.push_back({address, port});
  }
  ClearSearchedDevInfo();
  for (Entry& e : entries) {
    // Empty credentials: identification uses the description file's default login.
    char user[1] = {}, password[1] = {}, model[1024] = {};
    if (FAILED(CheckIPCamModel(e.address.data(), e.port, user, password, model))) continue;
    AddSearcheDevInfo(model, e.address.c_str(), e.port);
  }
  if (count) *count = GetSearchedDevCounts();
  return hr;
}

// ---- stream profiles ----

HRESULT CAsoniDevice::ProfileRequest(const std::string& request, std::string* reply) {
  return CgiRequest(m_szProfileAddress.c_str(), m_nProfileHttpPort, m_szProfileUser.c_str(),
                    m_szProfilePassword.c_str(), request, reply, kReplySize);
}

HRESULT CAsoniDevice::LoadProfiles() {
  {
    // Emptied before the request, so profiles of an earlier load do not remain if the camera fails
    // to answer.
    std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
    m_ProfileParser.RemoveAllProfiles();
  }
  std::string reply;
  if (FAILED(ProfileRequest(asoni::kProfilesRequest, &reply))) {
    std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
    return fwb::LoadProfilesFromIni(platform::IniFile::Load(m_szIniPath), m_nProfileModelIndex, ResolutionEntries(),
                                    &m_ProfileParser, !Options().noCustomStream) > 0
               ? S_OK
               : E_FAIL;
  }
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  // Another host thread's reload may have filled the list meanwhile: the last one read stands.
  m_ProfileParser.RemoveAllProfiles();
  // A profile is filled completely before AddProfile takes ownership of it. Settings and options
  // come from the same reply, so one request serves both streams.
  for (int i = 0; i < 2; ++i) {
    auto p = std::make_unique<generic::CStreamProfile>();
    asoni::ParseProfileSettings(m_ProfileParser, reply.c_str(), i, m_nGetMask, p.get());
    asoni::ParseProfileOptions(m_ProfileParser, reply.c_str(), i, m_nCapMask, p.get());
    m_ProfileParser.AddProfile(std::move(p));
  }
  return S_OK;
}

// The index is checked before the settings pointer, so a bad index with null settings gives
// E_INVALIDARG. Request and name are copied out as strings, because the profile pointer may not be
// used once the lock is released.
HRESULT CAsoniDevice::SetProfileSettings(int index, char* settings) {
  std::string request, token;
  {
    std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
    if (index < 0 || index >= m_ProfileParser.GetProfileCount()) return E_INVALIDARG;
    const generic::CStreamProfile* p = m_ProfileParser.GetProfile(index);
    if (!p) return E_FAIL;
    if (!settings) return E_POINTER;
    request = asoni::BuildSettingRequest(m_ProfileParser, *p, settings, index);
    token = p->name;
  }
  // The camera is asked without the list's lock; a reload on another host thread may replace the
  // list meanwhile, so the read-back goes to the stream's profile found again by index and name.
  std::string reply;
  const HRESULT hr = ProfileRequest(request, &reply);
  // A failed read-back does not change the result: the setting was accepted, and the profile keeps
  // its old values until the next load.
  if (SUCCEEDED(hr) && SUCCEEDED(ProfileRequest(asoni::RefreshRequest(index), &reply))) {
    std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
    generic::CStreamProfile* p = m_ProfileParser.GetProfile(index);
    if (p && p->name == token) asoni::ParseProfileSettings(m_ProfileParser, reply.c_str(), index, m_nGetMask, p);
  }
  return hr;
}
