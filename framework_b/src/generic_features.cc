// CGenericCamDevice of framework B: the CGI properties of the description file, image adjustment,
// identification and the UPnP search, the registration of resolution entries, the CGI PTZ and the
// stream profiles of a model section.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/upnp_search.h"
#include "framework_b/generic_device.h"
#include "framework_b/ini_profiles.h"
#include "platform/ini_file.h"
#include "platform/text.h"

namespace fwb {
namespace {

// The index is the property number, so property 2 reads "hue.cgi.getproperty" and writes through
// "hue.cgi.setproperty". The order is fixed by that, and callers must check for 0 to 3 before they
// index.
const char* const kImageWords[4] = {"brightness", "contrast", "hue", "saturation"};

// The fixed fields of the 2012 search, with their NUL: the model, and the listed "<brand> - <model>".
constexpr size_t kSearchModelField = 32;
// Both sizes count the NUL, so the texts themselves are cut at 31 and 63 characters.
constexpr size_t kSearchTextField = 64;

// "<brand> - <model>" as the model lists and identification show it.
std::string ModelText(const std::string& brand, const std::string& model) { return brand + " - " + model; }

}  // namespace

// ---- CGI requests ----

fwb::CgiTarget CGenericCamDevice::CgiTargetFor(const char* host, int port, const char* user, const char* password) {
  // A null host, user or password becomes an empty string here, because building a std::string
  // from a null pointer is undefined. The socket set, the request form and the reply cut come from
  // the object and its build options, so every CGI helper below sends under the same settings.
  fwb::CgiTarget t;
  t.host = host ? host : "";
  t.port = port;
  t.user = user ? user : "";
  t.password = password ? password : "";
  t.sockets = CgiSockets();
  t.earlyForm = Options().earlyCgi;
  t.cut = Options().replyCut;
  return t;
}

HRESULT CGenericCamDevice::GetCgiProperty(const char* host, int port, const char* user, const char* password,
                                          const std::string& section, const std::string& key,
                                          const std::string& nameKey, const std::string& startKey,
                                          const std::string& endKey, char* out, int size) {
  // The key names for the property name and the delimiters are passed separately, so a caller can
  // use keys that do not follow the naming of the short overload below.
  return fwb::GetCgiProperty(platform::IniFile::Load(m_szIniPath), m_szAuthTemplate,
                             CgiTargetFor(host, port, user, password), section, key, nameKey, startKey, endKey, out,
                             size);
}

HRESULT CGenericCamDevice::GetCgiProperty(const char* host, int port, const char* user, const char* password,
                                          const std::string& section, const std::string& key, std::string* out) {
  // The three companion keys are derived from the main one: "brand_name.cgi.getproperty" leads to
  // the same text with ".name", ".start_delimiter" and ".end_delimiter" added. The buffer bounds
  // the value at 1023 characters and its NUL.
  char value[1024] = {};
  const HRESULT hr = GetCgiProperty(host, port, user, password, section, key, key + ".name", key + ".start_delimiter",
                                    key + ".end_delimiter", value, sizeof value);
  // On failure out keeps what the caller put in it, so a default set beforehand survives.
  if (SUCCEEDED(hr) && out) *out = value;
  return hr;
}

HRESULT CGenericCamDevice::SetCgiProperty(const char* host, int port, const char* user, const char* password,
                                          const std::string& section, const std::string& key, int value, char* reply,
                                          int size) {
  return fwb::SetCgiProperty(platform::IniFile::Load(m_szIniPath), m_szAuthTemplate,
                             CgiTargetFor(host, port, user, password), section, key, value, reply, size);
}

HRESULT CGenericCamDevice::SetCgiProperty(const char* host, int port, const char* user, const char* password,
                                          const std::string& section, const std::string& key, int value,
                                          std::string* reply) {
  // The buffer starts zero-filled and its full size is handed to the raw overload, which writes
  // into the string's own storage.
  std::string text(generic::kCgiReplySize, '\0');
  const HRESULT hr = SetCgiProperty(host, port, user, password, section, key, value, text.data(),
                                    generic::kCgiReplySize);
  // Going through c_str() ends the text at the first NUL, which drops the zero padding. Unlike the
  // property read above, the reply is handed over on failure too, replacing the caller's old text.
  if (reply) *reply = text.c_str();
  return hr;
}

HRESULT CGenericCamDevice::CgiRequest(const char* host, int port, const char* user, const char* password,
                                      const std::string& request, char* reply, int size) {
  return fwb::CgiRequest(m_szAuthTemplate, CgiTargetFor(host, port, user, password), request, reply, size);
}

HRESULT CGenericCamDevice::CgiRequest(const char* host, int port, const char* user, const char* password,
                                      const std::string& request, std::string* reply, int replySize) {
  // A size of 0 or below is raised to 1. A negative one would otherwise turn into a huge size_t
  // and make the allocation throw, and the callee gets at least one byte to write.
  std::string text(static_cast<size_t>(std::max(replySize, 1)), '\0');
  const HRESULT hr = CgiRequest(host, port, user, password, request, text.data(), std::max(replySize, 1));
  // As with the set request, the text ends at its first NUL and is assigned whatever the result,
  // so callers have to look at the returned code.
  if (reply) *reply = text.c_str();
  return hr;
}

HRESULT CGenericCamDevice::CgiGetValue(const char* host, int port, const char* user, const char* password,
                                       const std::string& request, const char* pattern, const char* pattern2,
                                       const char* endPattern, char* out, int size) {
  return fwb::CgiGetValue(m_szAuthTemplate, CgiTargetFor(host, port, user, password), request, pattern, pattern2,
                          endPattern, out, size);
}

HRESULT CGenericCamDevice::CgiGetValue(const char* host, int port, const char* user, const char* password,
                                       const std::string& request, const char* pattern, const char* pattern2,
                                       const char* endPattern, std::string* out) {
  // Same contract as the string form of GetCgiProperty: at most 1023 characters, and out changes
  // only on success.
  char value[1024] = {};
  const HRESULT hr = CgiGetValue(host, port, user, password, request, pattern, pattern2, endPattern, value,
                                 sizeof value);
  if (SUCCEEDED(hr) && out) *out = value;
  return hr;
}

// ---- image adjustment ----

HRESULT CGenericCamDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  // The current model section decides between the camera's imaging service and the description
  // file. In the second case only the INI document and the section are passed on, without address
  // or login.
  if (IsOnvifMethod(ModelSection().c_str(), "image.method"))
    return Onvif::GetVideoProcRangeImpl(property, min, max, step, def);
  return fwb::older::GetVideoProcRange(platform::IniFile::Load(m_szIniPath), ModelSection(), property, min, max,
                                       step, def);
}

HRESULT CGenericCamDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  // The copy is a local, so the c_str() pointers handed to the request stay valid until it
  // returns.
  const Login login = LoginCopy();
  if (IsOnvifMethod(ModelSection().c_str(), "image.method")) return Onvif::GetVideoProcAmpImpl(property, value);
  // This guards the index into kImageWords. It stands after the ONVIF branch, so other property
  // numbers still reach the ONVIF layer, which decides on them itself.
  if (property < 0 || property > 3) return E_FAIL;
  std::string text;
  const HRESULT hr = GetCgiProperty(m_szIPAddr, m_nHttpPort, login.user.c_str(), login.password.c_str(),
                                    ModelSection(), std::string(kImageWords[property]) + ".cgi.getproperty", &text);
  // A failed request leaves the caller's value as it was.
  if (SUCCEEDED(hr) && value) *value = platform::LeadingInt(text.c_str());
  return hr;
}

HRESULT CGenericCamDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  const Login login = LoginCopy();
  if (IsOnvifMethod(ModelSection().c_str(), "image.method")) return Onvif::SetVideoProcAmpImpl(property, value);
  // Same guard as in the getter, and again only for the CGI way: property 4 fails here but is
  // passed on for an ONVIF model.
  if (property < 0 || property > 3) return E_FAIL;
  // No reply text is wanted, hence the null buffer with size 0; success is judged by the result
  // code alone.
  return SetCgiProperty(m_szIPAddr, m_nHttpPort, login.user.c_str(), login.password.c_str(), ModelSection(),
                        std::string(kImageWords[property]) + ".cgi.setproperty", static_cast<int>(value), nullptr, 0);
}

// ---- identification ----

HRESULT CGenericCamDevice::GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* mac) {
  // Identification runs in a fixed order: brand, model name, section of that model, checks, MAC
  // address, RTSP port. Later steps read keys of the section found earlier, so they cannot be
  // moved up. A refused camera does not end the run as a rule: the model text and the port may be
  // filled in although the result is E_FAIL.
  if (!ip) return E_POINTER;
  GetCredentials(user, password, &m_szDetectUser, &m_szDetectPassword);
  const std::string detectUser = m_szDetectUser, detectPassword = m_szDetectPassword;
  // The method is read from "brand" because no model is known yet; one setting serves all models.
  const bool onvif = IsOnvifMethod("brand", "detect.method");
  // The brand test is a case-insensitive substring search for this text. With "Generic", a camera
  // reporting "GENERIC Video" passes and one reporting "Other" is foreign.
  const std::string maker = platform::AsciiLower(GetIniString("brand", "manufacturer_name", "Generic"));
  std::string brand, name, onvifMac;
  bool foreign = false;
  HRESULT modelResult = E_FAIL;
  if (onvif) {
    char text[128] = {};
    char localMac[128] = {};
    // The ONVIF call takes writable char pointers, so it gets copies of its own and cannot alter
    // the strings used for the CGI requests further down.
    std::string u = detectUser, pw = detectPassword;
    modelResult = Onvif::GetIPCamModel(ip, port, u.data(), pw.data(), text, localMac);
    if (SUCCEEDED(modelResult)) {
      SplitBrandAndModel(text, &brand, &name);
      ApplyBrandAlias(&brand);
      // The alias is applied first, so a camera sold under another name is compared by its mapped
      // brand. The flag only takes effect at the checks below, after the model is known.
      foreign = platform::AsciiLower(brand).find(maker) == std::string::npos;
      onvifMac = localMac;
    }
  } else {
    // A camera that does not answer the brand query is not counted as foreign: the flag stays
    // false and the model query decides.
    if (SUCCEEDED(GetCgiProperty(ip, port, detectUser.c_str(), detectPassword.c_str(), "brand",
                                 "brand_name.cgi.getproperty", &brand))) {
      ApplyBrandAlias(&brand);
      foreign = platform::AsciiLower(brand).find(maker) == std::string::npos;
      // The 2013 build does not ask a foreign camera for its model.
      if (foreign && Options().detectStopsOnForeignBrand) return E_FAIL;
    }
    modelResult = GetCgiProperty(ip, port, detectUser.c_str(), detectPassword.c_str(), "brand",
                                 "model_name.cgi.getproperty", &name);
  }
  // This starts as the current section and is replaced once the model is found. If identification
  // fails, the RTSP port is still looked up under the current section.
  std::string section = ModelSection();
  HRESULT result = modelResult;
  if (SUCCEEDED(modelResult)) {
    ApplyModelAlias(&name);
    // Sections are numbered from 1, so 0 means no section names this model; index 3 stands for
    // "model3".
    const int n = FindModelIndex(name);
    result = S_OK;
    if (n > 0) {
      section = "model" + std::to_string(n);
      std::string matched;
      // The 2012 build matches names without taking the section's name over (no partial_match).
      if (!Options().earlyModelNames && !Options().noPartialMatch &&
          GetIniInt("brand", "model_name.partial_match", 0) &&
          MatchModelName(section, name, &matched) == 0)
        name = matched;
    } else if (m_bWhiteBrand) {
      // With the white-brand flag set, a model needs its own section. Without it an unknown model
      // is accepted, and the current section goes on serving its keys.
      result = E_FAIL;
    }
    // The prefix mapping works on a copy whose text is then dropped. Only its success counts, so
    // the model shown to the host keeps its own name.
    std::string mapped = name;
    if (foreign || IsModelExcluded(name) || (m_bCustomBrand && !MapIncModelPrefix(&mapped))) result = E_FAIL;
    // The caller's buffer must hold 64 characters. The text is written for refused cameras as
    // well, so its presence does not mean success.
    platform::CopyText(model, 64, ModelText(m_szBrandName, name));
    // The ONVIF answer already brought the address. Otherwise it is asked by CGI from the section
    // just chosen, and a failed query leaves the text empty without changing the result.
    std::string macText = onvifMac;
    if (!onvif)
      GetCgiProperty(ip, port, detectUser.c_str(), detectPassword.c_str(), section, "mac_address.cgi.getproperty",
                     &macText);
    if (mac) FormatMacAddress(macText.substr(0, 1023).c_str(), mac);
  }
  // The builds of 2013 and 2014 (lilin) take no RTSP port by ONVIF.
  const bool early = Options().detectRtspPortEarly;
  if (onvif && early) return result;
  // The RTSP port of the section: its default, replaced by a non-zero camera value (by any value
  // in the early step).
  m_nRtspPort = GetIniInt(section.c_str(), "rtsp_port.default", m_nRtspPort);
  // Example with a default of 554: an answer of "8554" is stored in either step, while "0" keeps
  // 554 in the later step and stores 0 in the early one.
  std::string portText;
  if (SUCCEEDED(GetCgiProperty(ip, port, detectUser.c_str(), detectPassword.c_str(), section,
                               "rtsp_port.cgi.getproperty", &portText))) {
    const int p = platform::LeadingInt(portText.c_str());
    if (p || early) m_nRtspPort = p;
  }
  // The port query does not touch the result, and m_nRtspPort may have changed even when a failure
  // is returned.
  return result;
}

// ---- search ----

bool CGenericCamDevice::ParsePresentationUrl(const std::string& lowered, std::string* host, int* port) {
  // An unreadable URL leaves host and port unwritten. The text must already be lower-case, which
  // the caller sees to.
  const auto where = netdev::ReadPresentationUrl(lowered, 63);
  if (!where) return false;
  *host = where->host;
  *port = where->port;
  return true;
}

std::optional<CGenericCamDevice::SearchEntry> CGenericCamDevice::UpnpSearchEntry(const UpnpRecord& record,
                                                                                const std::string& maker,
                                                                                int partial) {
  // Turns one answered UPnP device into a list entry, or returns nullopt to skip it. The checks
  // follow the order of the CGI identification: brand, model, section, exclusion, then the
  // custom-brand prefix.
  const bool older = Options().upnpSearch2012;
  // A failed query skips the device: nothing of the previous device or query is carried over.
  if (!record.manufacturer || !record.model || !record.presentationUrl) return std::nullopt;
  std::string brand = *record.manufacturer;
  ApplyBrandAlias(&brand);
  if (platform::AsciiLower(brand).find(maker) == std::string::npos) return std::nullopt;
  std::string model = *record.model;
  ApplyModelAlias(&model);
  // The cut comes before the lookup, so the index, the exclusion and the shown text all work on
  // the shortened name: a model of 40 characters is searched by its first 31.
  if (older) model.resize(std::min(model.size(), kSearchModelField - 1));
  const int n = FindModelIndex(model);
  // The exclusion holds for every build and brand, while a missing section matters only with the
  // white-brand flag.
  if ((m_bWhiteBrand && n == 0) || IsModelExcluded(model)) return std::nullopt;
  if (partial && n > 0) {
    std::string matched;
    // When the match fails the reported name stays, so partial matching can rename a camera but
    // does not drop it.
    if (MatchModelName("model" + std::to_string(n), model, &matched) == 0) model = matched.substr(0, 127);
  }
  SearchEntry entry;
  if (!ParsePresentationUrl(platform::AsciiLower(*record.presentationUrl), &entry.host, &entry.port)) return std::nullopt;
  std::string mapped = model;
  if (m_bCustomBrand && !MapIncModelPrefix(&mapped)) return std::nullopt;
  entry.text = ModelText(m_szBrandName, model);
  // A brand of 40 characters, the separator of 3 and a model of 31 make 74, cut here to 63.
  if (older) entry.text.resize(std::min(entry.text.size(), kSearchTextField - 1));
  return entry;
}

HRESULT CGenericCamDevice::SearchByUPnP(int* count) {
  // The 2012 build keeps the cameras of earlier searches (the list never adds an address and port
  // twice), matches no partial names and writes its texts into fixed fields.
  const bool older = Options().upnpSearch2012;
  if (!older) ClearSearchedDevInfo();
  // A failed search returns at once, and count is then not written.
  HRESULT hr = SearchIPCamByUPnP(nullptr);
  if (FAILED(hr)) return hr;
  // From here E_FAIL stands for "no camera added". Each accepted device overwrites it, so the
  // final value is the result of the last add and not a summary of them all.
  hr = E_FAIL;
  const std::string maker =
      platform::AsciiLower(GetIniString("brand", "manufacturer_name", older ? Options().brandLiteral : "Generic").substr(0, 1023));
  // Only "ModelNumber" and "FriendlyName" are told apart below; any other text, or none, means the
  // model name property.
  const std::string field = GetIniString("brand", "model_name.upnp.getproperty.name");
  const int partial = older || Options().noPartialMatch ? 0 : GetIniInt("brand", "model_name.partial_match", 0);
  const int devices = GetUPnP_DeviceCounts();
  for (int i = 0; i < devices; ++i) {
    // Each query writes into a fresh buffer.
    auto query = [&](HRESULT (CNetDevice::*get)(int, char**)) -> std::optional<std::string> {
      // The getter wants a pointer to a pointer, so p is a separate variable. The answer is read
      // back from buf itself.
      char buf[1024] = {};
      char* p = buf;
      if (FAILED((this->*get)(i, &p))) return std::nullopt;
      return std::string(buf);
    };
    UpnpRecord record;
    record.manufacturer = query(&CNetDevice::GetUPnP_Manufacturer);
    // Without a manufacturer the device is skipped anyway, so the two further queries are saved.
    if (!record.manufacturer) continue;
    record.model = query(field == "ModelNumber"    ? &CNetDevice::GetUPnP_ModelNumber
                         : field == "FriendlyName" ? &CNetDevice::GetUPnP_FriendlyName
                                                   : &CNetDevice::GetUPnP_ModelName);
    record.presentationUrl = query(&CNetDevice::GetUPnP_PresentationURL);
    if (const auto entry = UpnpSearchEntry(record, maker, partial))
      hr = AddSearcheDevInfo(entry->text.c_str(), entry->host.c_str(), entry->port);
  }
  // This is the size of the whole list. In the 2012 build it therefore includes cameras kept from
  // earlier searches.
  if (count) *count = GetSearchedDevCounts();
  return hr;
}

void CGenericCamDevice::RegisterModel(const std::string& section, const std::string& entry, const std::string& urlKey,
                                      const std::string& codecWord) {
  // Adds one list line for each profile name: entry "Generic - M1" with the name "CIF" gives
  // "Generic - M1(CIF)". Without names nothing is added.
  const platform::IniDocument doc = platform::IniFile::Load(m_szIniPath);
  for (const std::string& name : SubstreamProfileNames(doc, section, urlKey, codecWord, ResolutionEntries()))
    AddModelToSupportedList((entry + "(" + name + ")").c_str());
}

// ---- CGI PTZ ----

HRESULT CGenericCamDevice::GetPTZCapabilities(_tagPTZINFO* info) {
  // The capabilities come from the current model section, not from the camera, so that section has
  // to be set first. The preset start is kept in a member because InitPTZCtrl needs it after this
  // call.
  const generic::CgiPtzCapabilities caps =
      generic::ReadCgiPtzCapabilities(platform::IniFile::Load(m_szIniPath), ModelSection());
  generic::FillPtzInfo(caps, info);
  m_nCgiPresetStart = caps.presetStartIndex;
  m_nCgiPresetCount = caps.presetCount;
  // The early build skips this and keeps the 0 set by the constructor.
  if (!Options().earlyPtz) m_bPTZSupport = caps.support;
  return S_OK;
}

int CGenericCamDevice::BuildPTZCommand(int code, int stop, std::string* out, int parameter, int*) {
  // The command is built from the current model section and the values held by the PTZ worker. The
  // last parameter of this slot is ignored.
  return generic::BuildCgiPtzCommand(platform::IniFile::Load(m_szIniPath), ModelSection(),
                                     static_cast<unsigned>(code), stop, parameter, PtzWorker().Values(), out);
}

HRESULT CGenericCamDevice::InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                                       _tagPTZINFO* info) {
  // The order matters throughout: identification gives the model, the model selects the section,
  // the section gives the capabilities, and the worker starts last with all of it. The result of
  // the identification is ignored; on failure the zeroed buffer reads as an empty name.
  char identified[128] = {};
  CheckIPCamModel(address, port, user, password, identified);
  std::string model = identified;
  SkipBrandPrefix(&model);
  // The 2012 build keeps its PTZ model text (the brand by default) when identification gives none.
  if (!model.empty() || !Options().earlyPtz)
    std::snprintf(m_szPTZModel, sizeof m_szPTZModel, "%s", model.empty() ? "Generic" : model.c_str());
  // An unknown model leaves the section chosen before in place, and its PTZ keys are used.
  if (const int n = FindModelIndex(model); n > 0) SetModelSection("model" + std::to_string(n));
  m_nPTZCameraID = cameraId;
  // Address and login are copied into members, so the host may free its buffers after the call.
  m_szPTZAddress = address ? address : "";
  m_nPTZHttpPort = port;
  if (Options().earlyPtz) {
    m_szPTZUser = user ? user : "";
    m_szPTZPassword = password ? password : "";
  } else {
    GetCredentials(user, password, &m_szPTZUser, &m_szPTZPassword);
  }
  // The capabilities are needed for the worker even if the host passes no record, so a local one
  // stands in.
  _tagPTZINFO local{};
  _tagPTZINFO* record = info ? info : &local;
  // The record points into the object's own buffer: the text is valid only while the device lives,
  // and the next InitPTZCtrl may overwrite it.
  record->pText = m_szPTZModel;
  GetPTZCapabilities(record);
  // Applied before Start, so the worker does not begin with the values of an earlier model.
  PtzWorker().ApplyCapabilities(generic::CapabilitiesOf(*record, m_nCgiPresetStart));
  // The worker runs also without PTZ support: DeinitPTZCtrl ends it either way. Its requests go
  // into its own set: the object's CGI cuts (Disconnect) leave them alone.
  PtzWorker().Start({m_szPTZAddress, m_nPTZHttpPort, m_szPTZUser, m_szPTZPassword});
  // The early build reports success regardless of the support flag, which it never raises.
  return m_bPTZSupport || Options().earlyPtz ? S_OK : E_FAIL;
}

// ---- stream profiles ----

std::vector<std::string> CGenericCamDevice::ResolutionEntries() const {
  return ResolutionEntryNames(platform::IniFile::Load(m_szIniPath), m_szSubstreamSection, m_nSubstreamCount);
}

bool CGenericCamDevice::ProfilesOnvif() const {
  // With INI profiles the answer was stored by InitProfileCtrl. The other builds set that flag to
  // 0 there, so they have to ask the section of the profile model on each call.
  if (Options().iniProfiles) return m_bProfileOnvif != 0;
  return IsOnvifMethod(("model" + std::to_string(m_nProfileModelIndex)).c_str(), "stream.method") != 0;
}

namespace {

// A profile slot of a build without INI profiles: the ONVIF layer's for an ONVIF model; else the
// list is empty (E_POINTER for a null out).
template <class OnvifSlot>
HRESULT EmptyListSlot(bool onvif, const void* out, OnvifSlot slot) {
  // For an ONVIF model the pointer is not checked here; the call goes to the layer's slot as it
  // is.
  if (onvif) return slot();
  return out ? E_FAIL : E_POINTER;
}

}  // namespace

HRESULT CGenericCamDevice::InitProfileCtrl(int cameraId, char* address, int port, char* user, char* password,
                                           char* model) {
  // Nothing is stored when an argument is null, so an earlier profile session keeps its data.
  if (!address || !user || !password || !model) return E_POINTER;
  m_nProfileCameraID = cameraId;
  m_szProfileAddress = address;
  m_nProfileHttpPort = port;
  if (!Options().iniProfiles) {
    m_szProfileUser = user;
    m_szProfilePassword = password;
    const int n = FindModelIndex(model);
    // An unknown model falls back to section 1, which then also decides whether the profile slots
    // go to the ONVIF layer.
    m_nProfileModelIndex = n > 0 ? n : 1;
    m_bProfileOnvif = 0;
    // A model no section names has no profile marks (not those of the first section).
    m_nGetMask = m_nCapMask = 0;
    if (n > 0) LoadIncProfile(model);
    return S_OK;
  }
  GetCredentials(user, password, &m_szProfileUser, &m_szProfilePassword);
  std::string name = model;
  // The section lookup and the profile marks need the bare model name, while the ONVIF layer below
  // gets the text as the host passed it.
  SkipBrandPrefix(&name);
  const int n = FindModelIndex(name);
  m_nProfileModelIndex = n > 0 ? n : 1;
  m_bProfileOnvif = IsOnvifMethod(("model" + std::to_string(m_nProfileModelIndex)).c_str(), "stream.method");
  LoadIncProfile(name);
  if (m_bProfileOnvif) return Onvif::InitProfileCtrl(cameraId, address, port, user, password, model);
  return S_OK;
}

HRESULT CGenericCamDevice::LoadProfiles() {
  if (!Options().iniProfiles) return ProfilesOnvif() ? Onvif::LoadProfiles() : E_NOTIMPL;
  if (m_bProfileOnvif) return Onvif::LoadProfiles();
  // The lock covers m_ProfileParser, which the capability getters below read under the same mutex.
  // The ONVIF path returns before taking it.
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  // Success means at least one profile was read; an empty set is reported as E_FAIL.
  return fwb::LoadProfilesFromIni(platform::IniFile::Load(m_szIniPath), m_nProfileModelIndex, ResolutionEntries(),
                                  &m_ProfileParser, !Options().noCustomStream) > 0
             ? S_OK
             : E_FAIL;
}

HRESULT CGenericCamDevice::GetProfileCapSize(int index, const char* codec, int* size) {
  if (!Options().iniProfiles)
    return EmptyListSlot(ProfilesOnvif(), size,
                         [&] { return OnvifSlots::GetProfileCapSize(index, codec, size); });
  if (!size) return E_POINTER;
  if (m_bProfileOnvif) return Onvif::GetProfileCapSize(index, codec, size);
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  // The size and the text must be built with the same range mask, or a buffer allocated from this
  // size might not fit what GetProfileCap writes.
  return fwb::GetProfileCapSize(m_ProfileParser, index, codec, RangeMask(codec), size);
}

HRESULT CGenericCamDevice::GetProfileCap(int index, const char* codec, char* buffer, int size) {
  if (!Options().iniProfiles)
    return EmptyListSlot(ProfilesOnvif(), buffer,
                         [&] { return OnvifSlots::GetProfileCap(index, codec, buffer, size); });
  if (!buffer) return E_POINTER;
  if (m_bProfileOnvif) return Onvif::GetProfileCap(index, codec, buffer, size);
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  return fwb::GetProfileCap(m_ProfileParser, index, codec, RangeMask(codec), buffer, size);
}

int CGenericCamDevice::RangeMask(const char* codec) const {
  // The comparison is case-sensitive, and a null codec counts as not MJPEG.
  const bool mjpeg = codec && std::strcmp(codec, "MJPEG") == 0;
  // Only the quality mark is removed and the others stay. If its bit were 4, a mask of 7 would
  // become 3 for "H.264" and remain 7 for "MJPEG".
  return Options().qualityOnlyForMjpeg && !mjpeg ? m_nCapMask & ~generic::kProfileQuality : m_nCapMask;
}

HRESULT CGenericCamDevice::GetCountOfProfiles(int* count) {
  // Without INI profiles and ONVIF the count is 0 with S_OK, whereas the slots for a single
  // profile answer E_FAIL: an empty list is a valid answer, an entry of it is not.
  if (Options().iniProfiles) return GenA::GetCountOfProfiles(count);
  if (ProfilesOnvif()) return OnvifSlots::GetCountOfProfiles(count);
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT CGenericCamDevice::GetProfileNameSize(int index, int* size) {
  if (Options().iniProfiles) return GenA::GetProfileNameSize(index, size);
  return EmptyListSlot(ProfilesOnvif(), size, [&] { return OnvifSlots::GetProfileNameSize(index, size); });
}

HRESULT CGenericCamDevice::GetProfileName(int index, char* buffer, int size) {
  if (Options().iniProfiles) return GenA::GetProfileName(index, buffer, size);
  return EmptyListSlot(ProfilesOnvif(), buffer,
                       [&] { return OnvifSlots::GetProfileName(index, buffer, size); });
}

HRESULT CGenericCamDevice::GetProfileSettingsSize(int index, int* size) {
  if (Options().iniProfiles) return GenA::GetProfileSettingsSize(index, size);
  return EmptyListSlot(ProfilesOnvif(), size,
                       [&] { return OnvifSlots::GetProfileSettingsSize(index, size); });
}

HRESULT CGenericCamDevice::GetProfileSettings(int index, char* buffer, int size) {
  if (Options().iniProfiles) return GenA::GetProfileSettings(index, buffer, size);
  return EmptyListSlot(ProfilesOnvif(), buffer,
                       [&] { return OnvifSlots::GetProfileSettings(index, buffer, size); });
}

HRESULT CGenericCamDevice::GetProfileCodecCapSize(int index, int* size) {
  if (Options().iniProfiles) return GenA::GetProfileCodecCapSize(index, size);
  return EmptyListSlot(ProfilesOnvif(), size,
                       [&] { return OnvifSlots::GetProfileCodecCapSize(index, size); });
}

HRESULT CGenericCamDevice::GetProfileCodecCap(int index, char* buffer, int size) {
  if (Options().iniProfiles) return GenA::GetProfileCodecCap(index, buffer, size);
  return EmptyListSlot(ProfilesOnvif(), buffer,
                       [&] { return OnvifSlots::GetProfileCodecCap(index, buffer, size); });
}

HRESULT CGenericCamDevice::SetProfileSettings(int index, char* settings) {
  // This option is tested first and so overrides both the INI and the ONVIF way.
  if (Options().profileSettingsNotImpl) return E_NOTIMPL;
  if (Options().iniProfiles) return GenA::SetProfileSettings(index, settings);
  return ProfilesOnvif() ? OnvifSlots::SetProfileSettings(index, settings) : E_NOTIMPL;
}

}  // namespace fwb
