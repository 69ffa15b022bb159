// CShanyDevice's stream-profile slots: the camera's stream_get.htm and stream_set.htm pages, and
// the profiles of the description file when the camera does not answer.
#include <cstring>
#include <mutex>
#include <optional>

#include "framework_b/ini_profiles.h"
#include "platform/ini_file.h"
#include "shany_device.h"

namespace {

// Upper bound for the stream_get.htm reply; LoadProfiles allocates exactly this much, zero-filled,
// and passes the same figure to the request.
constexpr int kStreamGetReplySize = 4096;

// The profile text into the caller's buffer, or its size with the NUL.
HRESULT TextSize(const shany::CShanyStreamProfile* p, const std::string shany::CShanyStreamProfile::*text, int* size) {
  if (!size) return E_POINTER;
  // An index without a profile and a text left empty give the same E_FAIL. A text is empty when,
  // for example, the model's masks select none of its lines.
  if (!p || (p->*text).empty()) return E_FAIL;
  *size = static_cast<int>((p->*text).size()) + 1;
  return S_OK;
}

// Copies what fits and always ends it with a NUL, still returning S_OK when the text is cut:
// "H.264 Main" into a buffer of 4 gives "H.2". The list may be reloaded between a caller's size
// call and this one, so the size is checked afresh against the text of now.
HRESULT TextCopy(const shany::CShanyStreamProfile* p, const std::string shany::CShanyStreamProfile::*text,
                 char* buffer, int size) {
  if (!buffer) return E_POINTER;
  if (!p || (p->*text).empty()) return E_FAIL;
  if (size <= 0) return E_FAIL;
  const size_t n = std::min((p->*text).size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, (p->*text).data(), n);
  buffer[n] = '\0';
  return S_OK;
}

}  // namespace

// The caller must hold m_profileLock and drop the pointer before releasing it, because a reload
// destroys the profiles it points to.
shany::CShanyStreamProfile* CShanyDevice::ProfileAt(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_shanyProfiles.size()) return nullptr;
  return m_shanyProfiles[static_cast<size_t>(index)].get();
}

// Finds the "pmodel" section for the model and turns its words into the two bit masks that later
// decide which lines the settings and capability texts get.
void CShanyDevice::LoadProfileMasks(const std::string& model) {
  m_nGetMask = m_nCapMask = 0;
  // Section 1 serves when no numbered section matches. In the walk, E_FAIL ends it, 0 is a match,
  // and any other result moves on to the next number.
  int n = 1;
  for (int k = 1;; ++k) {
    const int r = MatchModelName("pmodel" + std::to_string(k), model, nullptr);
    if (r == E_FAIL) break;
    if (r == 0) {
      n = k;
      break;
    }
  }
  const std::string section = "pmodel" + std::to_string(n);
  struct Mark {
    const char* key;
    int bit;
  } static constexpr kMarks[] = {{"Video Dimension", shany::kBitDimension}, {"Frame Rate", shany::kBitFrameRate},
                                 {"Compression Format", shany::kBitCodec},  {"Quality", shany::kBitQuality},
                                 {"Bitrate Control", shany::kBitRateControl}, {"Bitrate", shany::kBitBitrate}};
  for (const Mark& m : kMarks) {
    const std::string value = GetIniString(section.c_str(), m.key);
    // The two words are looked for separately, so one value can set a bit in both masks, in one,
    // or in neither.
    if (value.find("get") != std::string::npos) m_nGetMask |= m.bit;
    if (value.find("cap") != std::string::npos) m_nCapMask |= m.bit;
  }
}

// Replaces the list with profiles that carry just a name, and returns how many there are;
// LoadProfiles treats 0 as failure.
int CShanyDevice::LoadProfilesFromIni(int modelIndex) {
  std::lock_guard<std::recursive_mutex> g(m_profileLock);
  m_shanyProfiles.clear();
  const platform::IniDocument doc = platform::IniFile::Load(m_szIniPath);
  const std::string section = "model" + std::to_string(modelIndex);
  // A missing key counts as 1, so a model section without either count takes the per-codec branch
  // below.
  auto number = [&](const char* key) { return platform::LeadingInt(doc.Get(section, key).value_or("1").c_str()); };
  auto add = [&](const std::string& name) {
    auto p = std::make_unique<shany::CShanyStreamProfile>();
    p->name = name;
    m_shanyProfiles.push_back(std::move(p));
  };
  const int streams = number("stream_count"), profiles = number("profile_count");
  // stream_count wins over profile_count: 2 and 3 give Stream1 and Stream2, while 1 and 3 give
  // Profile1 to Profile3.
  if (streams >= 2 || profiles >= 2) {
    const char* word = streams >= 2 ? "Stream" : "Profile";
    for (int i = 1; i <= (streams >= 2 ? streams : profiles); ++i) add(word + std::to_string(i));
  } else {
    static constexpr const char* kCodecs[][2] = {
        {"rtsp.url.h.264", "H.264"}, {"rtsp.url.mpeg4", "MPEG4"}, {"rtsp.url.mjpeg", "MJPEG"}};
    // For a single-stream model, each codec with a non-empty URL key gives one profile, followed
    // directly by that codec's substream names, so the order of this table is the order of the
    // list.
    for (const auto& c : kCodecs) {
      if (!doc.Get(section, c[0]).value_or("").empty()) add(c[1]);
      for (const std::string& name : fwb::SubstreamProfileNames(doc, section, c[0], c[1], ResolutionEntries()))
        add(name);
    }
  }
  return static_cast<int>(m_shanyProfiles.size());
}

// Has to run before LoadProfiles and SetProfileSettings: both take the address, login and masks
// stored here. No request is sent.
HRESULT CShanyDevice::InitProfileCtrl(int cameraId, char* address, int port, char* user, char* password,
                                      char* model) {
  if (!address || !user || !password || !model) return E_POINTER;
  m_nProfileCameraID = cameraId;
  m_szProfileAddress = std::string(address).substr(0, 255);
  m_nProfileHttpPort = port;
  GetCredentials(user, password, &m_szProfileUser, &m_szProfilePassword);
  std::string bare = model;
  SkipBrandPrefix(&bare);
  // Drops a bracketed suffix, since the model index and the mask section are both looked up by the
  // bare name; without a bracket the whole name stays.
  bare = bare.substr(0, bare.find('('));
  const int n = FindModelIndex(bare);
  // A model that is not found falls back to the first model section, so the INI fallback always
  // has a section number to read.
  m_nProfileModelIndex = n > 0 ? n : 1;
  LoadProfileMasks(bare);
  return S_OK;
}

HRESULT CShanyDevice::LoadProfiles() {
  {
    // Emptied before the request, so the old profiles are not handed out while the camera is being
    // asked. The lock ends with this block because the request can take long.
    std::lock_guard<std::recursive_mutex> g(m_profileLock);
    m_shanyProfiles.clear();
  }
  std::vector<char> reply(kStreamGetReplySize, '\0');
  if (FAILED(fwb::older::CgiGet(OlderTarget(m_szProfileAddress.c_str(), m_nProfileHttpPort, m_szProfileUser.c_str(),
                                            m_szProfilePassword.c_str()),
                                "stream_get.htm", reply.data(), kStreamGetReplySize)))
    return LoadProfilesFromIni(m_nProfileModelIndex) > 0 ? S_OK : E_FAIL;
  // The view ends at the first NUL. Both parsers below work on it without the lock, as they touch
  // only local data.
  const std::string_view text(reply.data());
  shany::CStreamModeTree modes = shany::BuildStreamModeTree(text);
  std::vector<std::unique_ptr<shany::CShanyStreamProfile>> fresh;
  for (shany::CShanyStreamProfile& p : shany::ParseStreamGet(text, Masks()))
    fresh.push_back(std::make_unique<shany::CShanyStreamProfile>(std::move(p)));
  // Another host thread's reload may have filled the list meanwhile: the last one read stands.
  std::lock_guard<std::recursive_mutex> g(m_profileLock);
  // The tree and the list are swapped in under one lock, so SetProfileSettings cannot catch the
  // new tree beside the old profiles.
  m_streamModes = std::move(modes);
  m_shanyProfiles = std::move(fresh);
  return S_OK;
}

HRESULT CShanyDevice::GetCountOfProfiles(int* count) {
  if (!count) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(m_profileLock);
  *count = static_cast<int>(m_shanyProfiles.size());
  return S_OK;
}

HRESULT CShanyDevice::GetProfileNameSize(int index, int* size) {
  std::lock_guard<std::recursive_mutex> g(m_profileLock);
  return TextSize(ProfileAt(index), &shany::CShanyStreamProfile::name, size);
}
HRESULT CShanyDevice::GetProfileName(int index, char* buffer, int size) {
  std::lock_guard<std::recursive_mutex> g(m_profileLock);
  return TextCopy(ProfileAt(index), &shany::CShanyStreamProfile::name, buffer, size);
}
HRESULT CShanyDevice::GetProfileSettingsSize(int index, int* size) {
  std::lock_guard<std::recursive_mutex> g(m_profileLock);
  return TextSize(ProfileAt(index), &shany::CShanyStreamProfile::settings, size);
}
HRESULT CShanyDevice::GetProfileSettings(int index, char* buffer, int size) {
  std::lock_guard<std::recursive_mutex> g(m_profileLock);
  return TextCopy(ProfileAt(index), &shany::CShanyStreamProfile::settings, buffer, size);
}
HRESULT CShanyDevice::GetProfileCodecCapSize(int index, int* size) {
  std::lock_guard<std::recursive_mutex> g(m_profileLock);
  return TextSize(ProfileAt(index), &shany::CShanyStreamProfile::codecCap, size);
}
HRESULT CShanyDevice::GetProfileCodecCap(int index, char* buffer, int size) {
  std::lock_guard<std::recursive_mutex> g(m_profileLock);
  return TextCopy(ProfileAt(index), &shany::CShanyStreamProfile::codecCap, buffer, size);
}
// The codec argument has no influence: the options text was already built for the profile's own
// codec.
HRESULT CShanyDevice::GetProfileCapSize(int index, const char*, int* size) {
  std::lock_guard<std::recursive_mutex> g(m_profileLock);
  return TextSize(ProfileAt(index), &shany::CShanyStreamProfile::options, size);
}
HRESULT CShanyDevice::GetProfileCap(int index, const char*, char* buffer, int size) {
  std::lock_guard<std::recursive_mutex> g(m_profileLock);
  return TextCopy(ProfileAt(index), &shany::CShanyStreamProfile::options, buffer, size);
}

// Works in three steps: build the query under the lock, send it without the lock, then take the
// lock again and bring the list in line with what the camera accepted.
HRESULT CShanyDevice::SetProfileSettings(int index, char* settings) {
  if (!settings) return E_POINTER;
  // Only streams 0 to 2 exist: the tree search never looks outside them.
  if (index < 0 || index > 2) return E_FAIL;
  std::optional<shany::ProfileChange> change;
  // The profile's token: its name, with whether the list had a stream at the index.
  std::string token;
  bool listed = false;
  {
    std::lock_guard<std::recursive_mutex> g(m_profileLock);
    const shany::CShanyStreamProfile* target = ProfileAt(index);
    listed = target != nullptr;
    if (!target) {
      // A stream the list lacks starts as a copy of the first.
      target = ProfileAt(0);
      if (!target) return E_FAIL;
    }
    token = target->name;
    // These bare pointers hold only inside this locked block; the change built from them owns its
    // strings and can outlive it.
    std::vector<const shany::CShanyStreamProfile*> all;
    for (const auto& p : m_shanyProfiles) all.push_back(p.get());
    change = shany::BuildProfileChange(m_streamModes, all, index, *target, settings);
  }
  // No change means the wanted codecs and resolutions match no combination in the tree, so nothing
  // is sent.
  if (!change) return E_INVALIDARG;
  // Without the lock: the camera may take the whole wait, and another host thread's LoadProfiles
  // may replace the list meanwhile. The profile is found again by its index and token afterwards.
  const HRESULT hr = fwb::older::CgiSet(OlderTarget(m_szProfileAddress.c_str(), m_nProfileHttpPort,
                                                    m_szProfileUser.c_str(), m_szProfilePassword.c_str()),
                                        change->query);
  // The list is touched only after the camera has accepted, so a failed request leaves the
  // profiles as they were.
  if (FAILED(hr)) return hr;
  std::lock_guard<std::recursive_mutex> g(m_profileLock);
  if (listed) {
    // A different name at the index means the list was reloaded with other streams, and the change
    // is not written into it. The result is S_OK all the same, since the camera took the settings.
    if (shany::CShanyStreamProfile* target = ProfileAt(index); target && target->name == token)
      shany::ApplyProfileChange(*change, m_nGetMask, target);
    return S_OK;
  }
  // The copy joins the list once accepted, when the stream is still missing there.
  const shany::CShanyStreamProfile* first = ProfileAt(0);
  // Here token is the first profile's name, as the change was built on a copy of it. If a reload
  // has supplied the stream or changed the first profile, the list stays as it is.
  if (ProfileAt(index) || !first || first->name != token) return S_OK;
  auto copy = std::make_unique<shany::CShanyStreamProfile>(*first);
  shany::ApplyProfileChange(*change, m_nGetMask, copy.get());
  m_shanyProfiles.push_back(std::move(copy));
  return S_OK;
}
