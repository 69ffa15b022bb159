// CIniCamDevice: the CGI requests of both revisions, identification, image adjustment, the UPnP
// search and the PTZ queue.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework_a/model_names.h"
#include "framework_a/number_template.h"
#include "ini_device/ini_cam_device.h"
#include "ini_device/digest_and_models.h"
#include "platform/ini_file.h"
#include "platform/number.h"
#include "platform/text.h"

namespace ini {
namespace {

// Reply limits handed to CgiTransact. The full revision uses 4096 for reads and writes alike; the
// compact one uses 512 when it reads a property and 256 when it sets one.
constexpr int kFullReplySize = 4096;
constexpr int kCompactReadSize = 512;
constexpr int kCompactWriteSize = 256;

// Compares without regard to case, so "ACME Corp" contains "Acme". An empty part is found in any
// text, which means an empty brand filter lets every maker through.
bool Contains(const std::string& text, const std::string& part) {
  return platform::AsciiLower(text).find(platform::AsciiLower(part)) != std::string::npos;
}

// The caller's buffer must hold 64 bytes: longer text is cut to 63 characters and a terminator. A
// null buffer is allowed and skips the write.
void WriteModelText(char* out, const std::string& brand, const std::string& model) {
  if (out) std::snprintf(out, 64, "%s - %s", brand.c_str(), model.c_str());
}

}  // namespace

// Turns null strings into empty ones, because the target's fields are assigned from plain C
// strings. The sockets are those of the ordinary exchanges; SendPtzRequest swaps them for its own.
fwb::CgiTarget CIniCamDevice::TargetFor(const char* host, int port, const char* user, const char* password) {
  fwb::CgiTarget t;
  t.host = host ? host : "";
  t.port = port;
  t.user = user ? user : "";
  t.password = password ? password : "";
  t.sockets = ExchangeSockets();
  t.cnonce = m_cnonce;
  return t;
}

// Hands the path back unchanged unless the driver uses the authorization key and has a text for
// it. An empty result means the template could not be applied, and both callers then fail before
// anything is sent.
std::optional<std::string> CIniCamDevice::WithAuthorization(const std::string& path, const char* user,
                                                            const char* password) const {
  if (!m_config.authorizationKey || m_szAuthorization.empty()) return path;
  return fwb::ApplyAuthTemplate(m_szAuthorization, path, user, password);
}

int CIniCamDevice::CgiTransact(const char* host, int port, const char* user, const char* password,
                               std::string_view path, bool post, std::string* reply, int size) {
  // The compact revision knows Basic only.
  return fwb::older::SendBasicThenDigest(TargetFor(host, port, user, password), path, post, reply, size,
                                         m_config.revision == Revision::kFull);
}

// Looks up the request text under the key, applies the authorization, splits off the method prefix
// and sends the rest. A missing key gives E_FAIL without any traffic, so optional keys such as the
// RTSP port cost no request. Any result other than 200 is a failure.
HRESULT CIniCamDevice::GetCgiReply(const char* host, int port, const char* user, const char* password,
                                   const std::string& section, const std::string& key, std::string* reply) {
  const std::string text = GetIniString(section, key);
  if (text.empty()) return E_FAIL;
  auto request = WithAuthorization(text, user, password);
  if (!request) return E_FAIL;
  int method = 0;
  // The prefix comes off after the authorization template has been applied, so the template works
  // on the text with its prefix still in place.
  const std::string path(fwb::SplitEarlyMethodPrefix(*request, &method, false));
  const bool full = m_config.revision == Revision::kFull;
  return CgiTransact(host, port, user, password, path, method == generic::kCgiPost, reply,
                     full ? kFullReplySize : kCompactReadSize) == 200
             ? S_OK
             : E_FAIL;
}

// One property is described by a family of keys: the request itself, then the same key with
// ".name", ".start_delimiter" and ".end_delimiter". With name "Model" and start "=", the reply
// line "Model=D" yields "D".
HRESULT CIniCamDevice::GetCgiProperty(const char* host, int port, const char* user, const char* password,
                                      const std::string& section, const std::string& key, std::string* out) {
  std::string reply;
  if (FAILED(GetCgiReply(host, port, user, password, section, key, &reply))) return E_FAIL;
  auto value = CutPropertyValue(reply, GetIniString(section, key + ".name"),
                                GetIniString(section, key + ".start_delimiter"),
                                GetIniString(section, key + ".end_delimiter"), m_config.authorizationKey);
  if (!value) return E_FAIL;
  // The output is written on success alone, so a caller's earlier value survives a failure. Null
  // is accepted by callers that only want the result.
  if (out) *out = value->substr(0, TextLimit());
  return S_OK;
}

// Works on the current model section, so the model has to be chosen first. The value is put into
// the template before authorization: "set?c=%d" with 5 becomes "set?c=5". A template that
// FormatNumberTemplate refuses sends nothing.
HRESULT CIniCamDevice::SetCgiProperty(const char* host, int port, const char* user, const char* password,
                                      const std::string& key, int value) {
  const bool full = m_config.revision == Revision::kFull;
  const std::string tmpl = platform::IniFile::ReadString(m_szIniPath, ModelSection(), key, "").substr(0, full ? 1023 : 511);
  if (tmpl.empty()) return E_FAIL;
  auto filled = generic::FormatNumberTemplate(tmpl, value);
  if (!filled) return E_FAIL;
  auto request = WithAuthorization(*filled, user, password);
  if (!request) return E_FAIL;
  int method = 0;
  const std::string path(fwb::SplitEarlyMethodPrefix(*request, &method, false));
  std::string reply;
  return CgiTransact(host, port, user, password, path, method == generic::kCgiPost, &reply,
                     full ? kFullReplySize : kCompactWriteSize) == 200
             ? S_OK
             : E_FAIL;
}

// ---- identification ----

HRESULT CIniCamDevice::CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) {
  // Starts from the current section, so the RTSP port lookup at the end still has a section to
  // read when the model is not in the list.
  std::string section = ModelSection();
  HRESULT result = S_OK;
  // A brand that cannot be read counts as passed; a brand that was read and does not contain the
  // expected text is what stops identification.
  auto brandStep = [&](const std::string& expected) -> bool {
    std::string brand;
    if (FAILED(GetCgiProperty(ip, port, user, password, "brand", "brand_name.cgi.getproperty", &brand))) return true;
    ApplyBrandAlias(&brand);
    return Contains(brand, expected);
  };
  auto modelStep = [&]() {
    std::string name;
    // On failure the caller's model text stays as it was, and the failed result is carried to the
    // end of the method.
    result = GetCgiProperty(ip, port, user, password, "brand", "model_name.cgi.getproperty", &name);
    if (FAILED(result)) return;
    generic::ApplyModelAlias(m_szIniPath, "model_alias", &name, TextLimit());
    // Zero means the name is in no section. Otherwise the number picks the section: index 3 gives
    // "model3", and the RTSP port is then read from there.
    if (const int n = FindModelIndex(name)) {
      WriteModelText(model, m_szBrandName, name);
      section = "model" + std::to_string(n);
      result = S_OK;
    } else if (generic::IsModelExcluded(m_szIniPath, m_szAppPath, name, true)) {
      // The model-first order writes the text of an excluded model too.
      if (m_config.modelFirst) WriteModelText(model, m_szBrandName, name);
      result = E_FAIL;
    } else {
      WriteModelText(model, m_szBrandName, name);
      // An unknown model that is not excluded still succeeds. A white brand returns 1, which
      // SUCCEEDED accepts but which callers can tell from S_OK.
      result = m_bWhiteBrand ? 1 : 0;
    }
  };
  if (m_config.modelFirst) {
    // In this order the text and the section are already settled when the brand is checked, so a
    // foreign brand changes the result alone and the RTSP port is still read.
    modelStep();
    if (!brandStep(GetIniString("brand", "manufacturer_name", m_szBrandName.c_str()))) result = E_FAIL;
  } else {
    // Here a foreign brand ends the call before the model is asked for, leaving both the model
    // text and the RTSP port untouched.
    if (!brandStep(GetIniString("brand", "name", m_szBrandName.c_str()))) return E_FAIL;
    modelStep();
  }
  // The section's default comes first and the camera's own answer then overrides it. When neither
  // gives a usable port, the value already in m_nRtspPort is kept, even from an earlier model.
  m_nRtspPort = GetIniInt(section, "rtsp_port.default", m_nRtspPort);
  std::string rtspPort;
  if (SUCCEEDED(GetCgiProperty(ip, port, user, password, section, "rtsp_port.cgi.getproperty", &rtspPort)))
    m_nRtspPort =
        platform::PortNumber(platform::LeadingInt(std::string_view(rtspPort))).value_or(m_nRtspPort);
  return result;
}

// ---- image adjustment ----

HRESULT CIniCamDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  return fwb::older::GetVideoProcRange(platform::IniFile::Load(m_szIniPath), ModelSection(), property, min, max, step,
                                       def);
}

namespace {
// Indexed by the property number and used as the key prefix: property 1 reads
// "contrast.cgi.getproperty". Changing the order would send each value to the wrong key.
const char* const kImageWords[4] = {"brightness", "contrast", "hue", "saturation"};
}

HRESULT CIniCamDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  // The check guards the index into kImageWords, which has entries 0 to 3.
  if (property < 0 || property > 3) return E_FAIL;
  std::string text;
  const HRESULT hr = GetCgiProperty(m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword, ModelSection(),
                                    std::string(kImageWords[property]) + ".cgi.getproperty", &text);
  if (SUCCEEDED(hr) && value) *value = platform::LeadingInt(text.c_str());
  return hr;
}

HRESULT CIniCamDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  if (property < 0 || property > 3) return E_FAIL;
  return SetCgiProperty(m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword,
                        std::string(kImageWords[property]) + ".cgi.setproperty", static_cast<int>(value));
}

// ---- UPnP search ----

HRESULT CIniCamDevice::SearchIPCam(int, int* count) {
  HRESULT hr = SearchIPCamByUPnP(nullptr);
  if (FAILED(hr)) return hr;
  const int devices = GetUPnP_DeviceCounts();
  // The same key as the model-first identification uses; without it the brand name itself is the
  // filter.
  const std::string filter = GetIniString("brand", "manufacturer_name", m_szBrandName.c_str());
  const std::string field = GetIniString("brand", "model_name.upnp.getproperty.name");
  for (int i = 0; i < devices; ++i) {
    // Runs one UPnP getter for device i on a cleared buffer and keeps at most 127 characters. An
    // empty result makes the loop skip this device and go on with the next.
    auto query = [&](HRESULT (CNetDevice::*get)(int, char**)) -> std::optional<std::string> {
      char buf[1024] = {};
      char* p = buf;
      if (FAILED((this->*get)(i, &p))) return std::nullopt;
      return std::string(buf).substr(0, 127);
    };
    auto maker = query(&CNetDevice::GetUPnP_Manufacturer);
    if (!maker) continue;
    // The alias may be longer than the name it replaces, so the text is cut to 127 characters once
    // more afterwards.
    ApplyBrandAlias(&*maker);
    *maker = maker->substr(0, 127);
    // The hook gets the text by pointer before the filter looks at it, so a derived class can
    // change what is compared.
    SearchedMaker(&*maker);
    if (!Contains(*maker, filter)) continue;
    // FriendlyName counts only when the configuration allows it. Any other value of the key, or
    // none, falls back to the model name.
    auto get = field == "ModelNumber"                                      ? &CNetDevice::GetUPnP_ModelNumber
               : field == "FriendlyName" && m_config.upnpFriendlyName ? &CNetDevice::GetUPnP_FriendlyName
                                                                           : &CNetDevice::GetUPnP_ModelName;
    auto name = query(get);
    if (!name) continue;
    generic::ApplyModelAlias(m_szIniPath, "model_alias", &*name, 127);
    *name = name->substr(0, 31);
    // A white brand lists known models only, whereas CheckIPCamModel still reports an unknown one
    // with the result 1.
    if (m_bWhiteBrand && FindModelIndex(*name) == 0) continue;
    if (generic::IsModelExcluded(m_szIniPath, m_szAppPath, *name, true)) continue;
    auto url = query(&CNetDevice::GetUPnP_PresentationURL);
    const auto where = url ? ParsePresentationUrl(*url) : std::nullopt;
    // A device without an address to reach it by is not listed.
    if (!where) continue;
    if (!SearchedModel(&*name, where->first, where->second)) continue;
    const std::string text = (m_szBrandName + " - " + *name).substr(0, 63);
    AddSearcheDevInfo(text.c_str(), where->first.c_str(), where->second);
  }
  // The count is stored even when no device answered. E_FAIL then means that the search found no
  // device at all; devices that were all filtered out still give S_OK.
  if (count) *count = GetSearchedDevCounts();
  // Completed: a failed query of the last device does not undo the devices added before it.
  return devices == 0 ? E_FAIL : S_OK;
}

// ---- PTZ ----

HRESULT CIniCamDevice::InitPTZCtrl(int, char* address, int port, char* user, char* password, _tagPTZINFO* info) {
  if (!m_config.ptz) return E_NOTIMPL;
  // The running worker holds a pointer to m_ptzSockets, so it has to stop before the sockets are
  // reset and the target is replaced.
  m_ptz.Stop();
  m_szPTZAddress = address ? address : "";
  m_szPTZUser = user ? user : "";
  m_szPTZPassword = password ? password : "";
  m_nPTZPort = port;
  m_nPanSpeed = m_config.ptzStartSpeed;
  m_nTiltSpeed = m_config.ptzStartSpeed;
  if (info) {
    FillPtzInfo(info);
    // This hands out the device's own text, not a copy, so the caller must not use it after the
    // device is gone.
    info->pText = m_szPTZText;
  }
  m_ptzSockets.Reset();
  generic::CgiPtzWorker::Target target;
  target.address = m_szPTZAddress;
  target.port = port;
  target.user = m_szPTZUser;
  target.password = m_szPTZPassword;
  target.sockets = &m_ptzSockets;
  m_ptz.Start(target);
  return S_OK;
}

void CIniCamDevice::DeinitPTZCtrl() { m_ptz.Stop(); }

// Zero stands for a command the model does not have and is dropped before it reaches the queue;
// PostAlways does the same.
void CIniCamDevice::PostMove(int message) {
  if (message) m_ptz.PostMove(static_cast<unsigned>(message));
}

void CIniCamDevice::PostAlways(int message, int parameter) {
  if (message) m_ptz.PostAlways(static_cast<unsigned>(message), parameter);
}

void CIniCamDevice::SetPanSpeed(int speed) {
  if (!m_config.ptz) return;
  // Too high a speed becomes the maximum and a negative one becomes 1, while 0 passes unchanged.
  // With a maximum of 10, 15 gives 10, -3 gives 1 and 0 gives 0.
  m_nPanSpeed = speed > m_config.maxSpeed ? m_config.maxSpeed : speed < 0 ? 1 : speed;
}

void CIniCamDevice::SetTiltSpeed(int speed) {
  if (!m_config.ptz) return;
  m_nTiltSpeed = speed > m_config.maxSpeed ? m_config.maxSpeed : speed < 0 ? 1 : speed;
}

// Sends a GET with the login kept by InitPTZCtrl and returns the result of the exchange; the reply
// text is dropped. The sockets are replaced so that PTZ requests run apart from the property
// requests.
int CIniCamDevice::SendPtzRequest(const std::string& path) {
  const fwb::CgiTarget target = TargetFor(m_szPTZAddress.c_str(), m_nPTZPort, m_szPTZUser.c_str(),
                                          m_szPTZPassword.c_str());
  fwb::CgiTarget own = target;
  own.sockets = &m_ptzSockets;
  std::string reply;
  return fwb::older::SendBasicThenDigest(own, path, false, &reply, kFullReplySize);
}

}  // namespace ini
