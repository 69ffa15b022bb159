// CGenericCamDevice: construction, the description files, the supported-model list and model-name
// matching, and the small interface methods.
#include "framework_a/generic_device.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "framework_a/model_names.h"
#include "inc_readers/inc_readers.h"
#include "platform/ini_file.h"
#include "platform/log.h"

namespace {

// An address inside this module, to find the module's own file.
const int kGenericModuleAnchor = 0;

// The description files are the library's path with ".ini" and ".inc" in place of its extension.
std::string SiblingPath(const std::string& module, const char* word) {
  return platform::ReplaceExtension(module, std::string(".") + word);
}

// Comma-separated entries, leading blanks and tabs of each skipped.
std::vector<std::string> SplitEntries(const std::string& list, char separator = ',') {
  // An empty list still gives one empty entry, never an empty vector. "A1, B2 ,,C3" gives "A1",
  // "B2 " with its trailing blank, "" and "C3".
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t next = list.find(separator, pos);
    std::string item = list.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    size_t skip = item.find_first_not_of(" \t");
    out.push_back(skip == std::string::npos ? std::string() : item.substr(skip));
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return out;
}

// The prefix rule of model matching: n = min(model length, entry length, entry length before its
// first "("); a match when the first n characters agree (case-sensitive). -1 for no match.
int PrefixMatchLength(const std::string& model, const std::string& entry) {
  // For model "X200W" and entry "X200(HD)" the lengths are 5 and 8 and the bracket stands at 4, so
  // n is 4 and the result is 4. If n is 0, the result is 0, which counts as a match, unlike -1.
  size_t n = std::min(model.size(), entry.size());
  const size_t paren = entry.find('(');
  if (paren != std::string::npos) n = std::min(n, paren);
  return model.compare(0, n, entry, 0, n) == 0 ? static_cast<int>(n) : -1;
}

}  // namespace

// One flag per thread, so an ONVIF identification on one thread does not redirect a
// CheckIPCamModel call made on another.
thread_local bool CGenericCamDevice::m_inOnvifDetect = false;

// Both paths must be set before ReadConstructionValues, which reads the description files through
// them.
CGenericCamDevice::CGenericCamDevice(const BuildOptions& build) : COnvifDevice(build) {
  m_ptz.ApplyBuild(m_build);
  netdev::CMsgWindow::UseNames(netdev::kFrameworkMsgWindowNames);
  const std::string module = platform::ModulePathOf(&kGenericModuleAnchor);
  m_szIniPath = SiblingPath(module, "ini");
  m_szIncPath = SiblingPath(module, "inc");
  ReadConstructionValues();
}

void CGenericCamDevice::RequestObjectStop() {
  m_cgiRtsp.Mute();
  m_ptz.RequestStop();
  AbortCgiRequests();
  COnvifDevice::RequestObjectStop();
}

void CGenericCamDevice::StopObjectThreads() {
  // Cut first, then joined: a move the camera holds must not keep the release waiting.
  m_ptz.RequestStop();
  m_ptz.Stop();
  m_cgiRtsp.Stop();
  COnvifDevice::StopObjectThreads();
}

// Requests are cut before m_ptz.Stop, so that it need not wait for a camera's answer. The worker
// must end before the members do, as InitPTZCtrl hands it a pointer to m_cgiSockets.
CGenericCamDevice::~CGenericCamDevice() {
  AbortCgiRequests();
  m_ptz.AbortRequests();
  m_ptz.Stop();
  m_cgiRtsp.Release();
  m_pAudioWarning.reset();
  m_pFirmwareWarning.reset();
  m_ProfileParser.RemoveAllProfiles();
}

// New paths mean a full reread: the section goes back to "model1", the model list is rebuilt, and
// the login and the detected login are emptied.
void CGenericCamDevice::SetDescriptionFiles(const std::string& iniPath, const std::string& incPath) {
  m_szIniPath = iniPath;
  m_szIncPath = incPath;
  ReadConstructionValues();
}

void CGenericCamDevice::ReadConstructionValues() {
  SetModelSection("model1");
  m_szAuthTemplate.clear();
  // Substream names common to the models are looked for in [resolution] first, then in
  // [substream]. If both counts are 0, SubstreamNames takes the names from the model's own section
  // instead.
  m_nSubstreamCount = GetIniInt("resolution", "resolution_count", 0);
  m_szSubstreamSection = "resolution";
  if (m_nSubstreamCount == 0) {
    m_nSubstreamCount = GetIniInt("substream", "substream_count", 0);
    m_szSubstreamSection = "substream";
  }
  // Has to follow the substream count and section above: LoadModelList reaches SubstreamNames
  // through RegisterModel, and that reads both.
  LoadModelList();
  m_nCapsFlag3 = 1;
  // A build without default credentials leaves both empty: an empty host login stays empty.
  m_szIniDefaultUser = m_build.noDefaultLogin ? "" : GetIniString("brand", "default_username");
  m_szIniDefaultPassword = m_build.noDefaultLogin ? "" : GetIniString("brand", "default_password");
  SetLogin("", "");
  m_szDetectUser.clear();
  m_szDetectPassword.clear();
}

// An id not listed here goes straight to CNetDevice, past COnvifDevice.
HRESULT CGenericCamDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevBrandInfo) return GetInterface(static_cast<IQVNetDevBrandInfo*>(this), out);
  if (iid == IID_IQVNetDevExtDataCallback) return GetInterface(static_cast<IQVNetDevExtDataCallback*>(this), out);
  if (iid == IID_IQVNetDevDriverInfo) return GetInterface(static_cast<IQVNetDevDriverInfo*>(this), out);
  return CNetDevice::NonDelegatingQueryInterface(iid, out);
}

HRESULT CGenericCamDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  if (!caps) return E_POINTER;
  caps->bAudio = 1;
  caps->bPTZ = m_bPTZSupport;
  caps->bDio = m_nCapsFlag3;
  return S_OK;
}

// The part of the base entry before its first " - " is replaced by m_szBrandName. text must have
// room for kSupportedModelTextSize characters, terminator included; a longer result is cut.
HRESULT CGenericCamDevice::GetSupportedIPCamModel(int index, char* text) {
  if (!text) return E_POINTER;
  char base[128] = {};
  HRESULT hr = CNetDevice::GetSupportedIPCamModel(index, base);
  if (FAILED(hr)) return hr;
  std::string model = base;
  SkipBrandPrefix(&model);
  std::snprintf(text, kSupportedModelTextSize, "%s - %s", m_szBrandName.c_str(), model.c_str());
  return S_OK;
}

HRESULT CGenericCamDevice::CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) {
  // COnvifDevice's identification asks CheckIPCamModel itself; inside it the ONVIF answer is meant.
  if (m_inOnvifDetect) return COnvifDevice::CheckIPCamModel(ip, port, user, password, model);
  char mac[128] = {};
  return GetIPCamModel(ip, port, user, password, model, mac);
}

// ---- description files ----

std::string CGenericCamDevice::ModelSection() const {
  std::lock_guard<std::mutex> g(m_sectionLock);
  return m_szModelSection;
}

void CGenericCamDevice::SetModelSection(const std::string& section) {
  std::lock_guard<std::mutex> g(m_sectionLock);
  m_szModelSection = section;
}

// Both values are copied under one lock, so a caller cannot get the user of one SetLogin call with
// the password of another.
CGenericCamDevice::Login CGenericCamDevice::LoginCopy() const {
  std::lock_guard<std::mutex> g(m_loginLock);
  return {m_szLoginUser, m_szLoginPassword};
}

void CGenericCamDevice::SetLogin(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> g(m_loginLock);
  if (m_szLoginUser != user) m_szLoginUser = user;
  if (m_szLoginPassword != password) m_szLoginPassword = password;
}

// The text lives in m_ProfileParser but is guarded by m_loginLock, whereas the profile list in the
// same object is guarded by m_csIniProfiles.
std::string CGenericCamDevice::RtspCommandText() const {
  std::lock_guard<std::mutex> g(m_loginLock);
  return m_ProfileParser.m_bstrText;
}

void CGenericCamDevice::SetRtspCommandText(const std::string& text) {
  std::lock_guard<std::mutex> g(m_loginLock);
  m_ProfileParser.m_bstrText = text;
}

int CGenericCamDevice::IsOnvifMethod(const char* section, const char* key) const {
  return strcasecmp(GetIniString(section, key).c_str(), "ONVIF") == 0 ? 1 : 0;
}

int CGenericCamDevice::GetIniInt(const char* section, const char* key, int def) const {
  return platform::IniFile::ReadInt(m_szIniPath, section, key, def);
}

std::string CGenericCamDevice::GetIniString(const char* section, const char* key, const char* def) const {
  return platform::IniFile::ReadString(m_szIniPath, section, key, def ? def : "");
}

// Unlike GetIniString, tells a missing key (nullopt) from an empty value. MatchModelName needs
// this to see where the numbered sections end.
std::optional<std::string> CGenericCamDevice::FindIniString(const std::string& section, const std::string& key) const {
  return platform::IniFile::Load(m_szIniPath).Get(section, key);
}

int CGenericCamDevice::GetIncInt(const char* section, const char* key, int def) const {
  return platform::IniFile::ReadInt(m_szIncPath, section, key, def);
}

std::string CGenericCamDevice::GetIncString(const char* section, const char* key, const char* def) const {
  return platform::IniFile::ReadString(m_szIncPath, section, key, def ? def : "");
}

// User and password are chosen as a pair: with a null or empty user, a password given with it is
// ignored and both defaults are used. A user with a null password gets an empty password, not the
// default.
void CGenericCamDevice::GetCredentials(const char* user, const char* password, std::string* userOut,
                                       std::string* passwordOut) const {
  if (user && *user) {
    *userOut = user;
    *passwordOut = password ? password : "";
  } else {
    *userOut = m_szIniDefaultUser;
    *passwordOut = m_szIniDefaultPassword;
  }
}

// ---- supported-model list ----

void CGenericCamDevice::LoadModelList() {
  ClearSupportedModelList();
  m_szBrandName = GetIniString("brand", "name", m_build.brandLiteral).substr(0, 1023);
  m_bWhiteBrand = GetIniInt("brand", "white_brand", 0);
  m_szAuthTemplate = GetIniString("brand", "authorization").substr(0, 1023);
  if (m_build.earlyModelLists) {
    std::error_code error;
    // In the early builds the presence of the .inc file is the default, which a custom_brand key
    // in the .ini overrides. This form of exists does not throw; a failed check counts as absent.
    m_bCustomBrand = GetIniInt("brand", "custom_brand", std::filesystem::exists(m_szIncPath, error) ? 1 : 0);
  } else {
    m_bCustomBrand = GetIncInt("brand", "custom_brand", 0);
  }
  if (m_bCustomBrand == 1) {
    std::string name;
    // Without a brand name from the .inc the method ends here and the list stays empty.
    if (!ReadIncBrandName(&name)) return;
    m_szBrandName = name.substr(0, 1023);
  }
  const platform::IniDocument doc = platform::IniFile::Load(m_szIniPath);
  for (int n = 1;; ++n) {
    const std::string section = "model" + std::to_string(n);
    auto names = doc.Get(section, "name");
    // The first number without a "name" key ends the walk, so sections must be numbered without
    // gaps: after model1 and model2, a model4 is not reached.
    if (!names) break;
    const bool onvifStream = strcasecmp(doc.Get(section, "stream.method").value_or("").c_str(), "ONVIF") == 0;
    const int streams = NumberedCount(doc, section, "stream_count");
    const int profiles = NumberedCount(doc, section, "profile_count");
    for (std::string entry : SplitEntries(names->substr(0, 2047))) {
      entry = entry.substr(0, 1023);
      // A custom brand lists only the entries its model file maps, under its own names.
      std::string shown = entry;
      if (m_bCustomBrand && !LookupIncModel(&shown)) continue;
      // Numbered streams win over numbered profiles, and either shuts out the codec entries below.
      // A stream_count of 2 gives "X200(Stream1)" and "X200(Stream2)".
      if (streams >= 2) {
        for (int i = 1; i <= streams; ++i) AddModelToSupportedList((shown + "(Stream" + std::to_string(i) + ")").c_str());
        continue;
      }
      if (profiles >= 2) {
        for (int i = 1; i <= profiles; ++i)
          AddModelToSupportedList((shown + "(Profile" + std::to_string(i) + ")").c_str());
        continue;
      }
      // An empty registered word marks the custom URL: builds with earlyModelLists or
      // noCustomModels leave it out, and RegisterModel lists its substreams without a codec word.
      struct Codec {
        const char* key;
        const char* word;
        const char* registered;
      } static constexpr kCodecs[] = {{"rtsp.url.h.264", "H.264", "H.264"},
                                      {"rtsp.url.mpeg4", "MPEG4", "MPEG4"},
                                      {"rtsp.url.mjpeg", "MJPEG", "MJPEG"},
                                      {"rtsp.url.custom", "CUSTOM", ""}};
      for (const Codec& c : kCodecs) {
        if (!doc.Get(section, c.key) || (!*c.registered && (m_build.earlyModelLists || m_build.noCustomModels))) continue;
        AddModelToSupportedList((shown + "(" + c.word + ")").c_str());
        RegisterModel(section, shown, c.key, c.registered);
      }
      // Comes in addition to the codec entries: a section with "rtsp.url" and "rtsp.url.h.264"
      // lists "X200(H.264)" and then plain "X200".
      if (doc.Get(section, "rtsp.url") || onvifStream) AddModelToSupportedList(shown.c_str());
    }
  }
}

// A missing key counts as 1, a single stream without a number. Only the upper end is limited;
// callers treat anything below 2 as not numbered.
int CGenericCamDevice::NumberedCount(const platform::IniDocument& doc, const std::string& section, const char* key) {
  return std::min(platform::LeadingInt(doc.Get(section, key).value_or("1").c_str()), kMostNumberedStreams);
}

// In the common section the section name doubles as key prefix, so [resolution] holds resolution1,
// resolution2 and so on; a model's own section uses substream1 onwards. The first missing key ends
// the list, even if the count is higher.
std::vector<std::string> CGenericCamDevice::SubstreamNames(const std::string& section) const {
  std::vector<std::string> names;
  const platform::IniDocument doc = platform::IniFile::Load(m_szIniPath);
  std::string from = section;
  std::string prefix = "substream";
  int count = 0;
  if (m_nSubstreamCount) {
    from = m_szSubstreamSection;
    prefix = m_szSubstreamSection;
    count = m_nSubstreamCount;
  } else {
    count = platform::LeadingInt(doc.Get(section, "substream_count").value_or("0").c_str());
  }
  for (int k = 1; k <= count; ++k) {
    auto name = doc.Get(from, prefix + std::to_string(k));
    if (!name) break;
    names.push_back(*name);
  }
  return names;
}

// A substream is listed only if the section has a URL for it: "low" with urlKey "rtsp.url.h.264"
// needs the key "rtsp.url.h.264.low" and gives "X200(H.264 low)", or "X200(low)" without a codec
// word. AddSubstreamProfiles names its profiles by the same rule, so change both together.
void CGenericCamDevice::RegisterModel(const std::string& section, const std::string& entry, const std::string& urlKey,
                                      const std::string& codecWord) {
  const platform::IniDocument doc = platform::IniFile::Load(m_szIniPath);
  for (const std::string& name : SubstreamNames(section)) {
    if (!doc.Get(section, urlKey + "." + name)) continue;
    if (codecWord.empty())
      AddModelToSupportedList((entry + "(" + name + ")").c_str());
    else
      AddModelToSupportedList((entry + "(" + codecWord + " " + name + ")").c_str());
  }
}

// ---- model names ----

void CGenericCamDevice::SkipBrandPrefix(std::string* text) {
  // Only the first separator counts, and a text without one stays whole: "Brand - X1 - B" becomes
  // "X1 - B".
  const size_t at = text->find(" - ");
  if (at != std::string::npos) text->erase(0, at + 3);
}

void CGenericCamDevice::CutAtBrandSeparator(std::string* text) {
  const size_t at = text->find(" - ");
  if (at != std::string::npos) text->erase(at);
}

void CGenericCamDevice::SplitBrandAndModel(const std::string& text, std::string* brand, std::string* model) {
  *brand = *model = text;
  CutAtBrandSeparator(brand);
  SkipBrandPrefix(model);
}

// Returns 0 for a match, 1 for none and E_FAIL if the section has no "name", which FindModelIndex
// takes as the end. With out set, the longest agreement wins: for "X200W" and the names "X2, X200"
// the lengths are 2 and 4, so out gets "X200". With out null the first match is enough.
int CGenericCamDevice::MatchModelName(const std::string& section, const std::string& model, std::string* out) const {
  auto names = FindIniString(section, "name");
  if (!names) return E_FAIL;
  int best = -1;
  std::string bestEntry;
  for (const std::string& entry : SplitEntries(names->substr(0, 2047))) {
    const int n = PrefixMatchLength(model, entry);
    if (n < 0) continue;
    if (!out) return 0;
    // Strictly greater, so of two equally long matches the earlier entry stays.
    if (n > best) {
      best = n;
      bestEntry = entry;
    }
  }
  if (best < 0) return 1;
  *out = bestEntry.substr(0, 1023);
  return 0;
}

// The first section with a match wins, not the one with the longest: if model1 names "X2" and
// model2 names "X200", the model "X200W" gives 1. More specific names therefore belong in
// lower-numbered sections. 0 means no match.
int CGenericCamDevice::FindModelIndex(const std::string& model, int* defaultSection) const {
  for (int n = 1;; ++n) {
    const std::string section = "model" + std::to_string(n);
    if (defaultSection && GetIniInt(section.c_str(), "default", 0) != 0) *defaultSection = n;
    const int r = MatchModelName(section, model, nullptr);
    if (r == E_FAIL) return 0;
    if (r == 0) return n;
  }
}

// With defaultModelSection the result is at least 1: the match, else the section marked default,
// else 1. Other builds return 0 for an unknown model, which callers must handle.
int CGenericCamDevice::ModelSectionFor(const std::string& model) const {
  if (!m_build.defaultModelSection) return FindModelIndex(model);
  int fallback = 1;
  const int n = FindModelIndex(model, &fallback);
  return n > 0 ? n : fallback;
}

int CGenericCamDevice::FindSupportedModel(const std::string& model, std::string* out) {
  // The early lists put the base device's name (the brand literal) and " - " in front.
  return generic::FindSupportedModel(
      *this, model, m_build.earlyModelLists ? std::strlen(m_build.brandLiteral) + 3 : generic::kBrandSeparator, out);
}

// The early builds look the brand up as a key in [brand] and leave an empty one alone. The others
// use [brand_alias], where "brand_empty_name" can give an empty brand a name. Without an alias the
// brand stays unchanged.
void CGenericCamDevice::ApplyBrandAlias(std::string* brand) const {
  if (m_build.earlyModelNames) {
    if (brand->empty()) return;
    if (auto alias = FindIniString("brand", *brand)) *brand = alias->substr(0, 1023);
    return;
  }
  const std::string key = brand->empty() ? "brand_empty_name" : *brand;
  if (auto alias = FindIniString("brand_alias", key)) *brand = alias->substr(0, 1023);
}

void CGenericCamDevice::ApplyModelAlias(std::string* model) const {
  generic::ApplyModelAlias(m_szIniPath, m_build.earlyModelNames ? "model" : "model_alias", model, 1023);
}

int CGenericCamDevice::IsModelExcluded(const std::string& model) const {
  return generic::IsModelExcluded(m_szIniPath, m_szAppPath, model, !m_build.earlyModelNames);
}

int CGenericCamDevice::ReadIncBrandName(std::string* out) const {
  return inc_readers::ReadIncBrandName(m_szIncPath, out);
}

int CGenericCamDevice::MapIncModelPrefix(std::string* model) const {
  return inc_readers::MapIncModelPrefix(m_szIncPath, model, m_build.earlyModelLists);
}

int CGenericCamDevice::LookupIncModel(std::string* model) const {
  return inc_readers::LookupIncModel(m_szIncPath, model);
}
