/*
 * Decides whether a camera belongs to the configured brand and under which model name it is shown.
 * LoadBrand sets the generic-brand and .inc flags that the list, search and check methods test, so
 * it has to run before them. The .inc is looked for only there, but its aliases are read from disk
 * again at each lookup. A search under a generic brand goes through CheckIPCamModel, which asks
 * the camera for its brand, model and hidden model and then sets the RTSP port.
 */
#include "etrovision_device.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "framework_a/model_names.h"
#include "platform/text.h"

namespace etrovision {
namespace {

// The settings file's path with its last three characters replaced (".ini" appended to a shorter one).
std::string SiblingPath(const std::string& ini, const char* extension) {
  // The dot is kept from the original name: "cam.ini" becomes "cam.inc". The length test also
  // keeps the subtraction from wrapping below zero.
  if (ini.size() < 4) return ini + "." + extension;
  return ini.substr(0, ini.size() - 3) + extension;
}

bool Contains(const std::string& text, const std::string& part) {
  return platform::AsciiLower(text).find(platform::AsciiLower(part)) != std::string::npos;
}

void WriteModelText(char* out, const std::string& brand, const std::string& model) {
  // A caller that passes a buffer must provide 64 bytes; longer text is cut and still terminated.
  if (out) std::snprintf(out, 64, "%s - %s", brand.c_str(), model.c_str());
}

}  // namespace

std::optional<std::string> MapIncModelAlias(const platform::IniDocument& inc, std::string_view model,
                                            bool reverse) {
  const int count = platform::LeadingInt(inc.Get("model_alias", "model_count").value_or("0").c_str());
  for (const std::string& value : inc.NumberedValues("model_alias", "model_alias", count)) {
    const std::string entry = value.substr(0, 1023);
    const size_t comma = entry.find(',');
    if (comma == std::string::npos) continue;
    std::string camera = entry.substr(0, comma);
    // With only blanks after the comma the shown name is empty; passing npos to substr would
    // throw. "M1, Dome" gives "M1" and "Dome".
    std::string shown = entry.substr(entry.find_first_not_of(" \t", comma + 1) == std::string::npos
                                         ? entry.size()
                                         : entry.find_first_not_of(" \t", comma + 1));
    const std::string& from = reverse ? shown : camera;
    // The view need not be zero-terminated, so the lengths are compared first and then bound the
    // comparison. The first matching entry wins.
    if (from.size() == model.size() && strncasecmp(from.c_str(), model.data(), model.size()) == 0)
      return reverse ? camera : shown;
  }
  return std::nullopt;
}

// The list is loaded in this body because virtual calls made during the base constructor would not
// reach this class's overrides.
CEtrovisionV2Device::CEtrovisionV2Device() : ini::CIniCamDevice(kConfig) { ReloadModelList(); }

bool CEtrovisionV2Device::LoadBrand(const platform::IniDocument& doc) {
  CIniCamDevice::LoadBrand(doc);
  m_bGenericBrand = platform::LeadingInt(doc.Get("brand", "generic_brand").value_or("0").c_str());
  m_szBrandDefaultUser = doc.Get("brand", "default_username").value_or("").substr(0, 255);
  m_szBrandDefaultPassword = doc.Get("brand", "default_password").value_or("").substr(0, 255);
  m_szIncPath = SiblingPath(IniPath(), "inc");
  struct stat st {};
  m_bIncFile = ::stat(m_szIncPath.c_str(), &st) == 0 ? 1 : 0;
  if (!m_bIncFile) return true;
  // The .inc rules the brand; without its name no model is listed.
  auto name = platform::IniFile::Load(m_szIncPath).Get("brand", "name");
  if (!name) return false;
  SetBrandName(name->substr(0, 1023));
  return true;
}

bool CEtrovisionV2Device::ListedModelName(std::string* model) {
  if (!m_bIncFile) return true;
  auto shown = MapIncModelAlias(platform::IniFile::Load(m_szIncPath), *model);
  if (!shown) return false;
  *model = *shown;
  return true;
}

void CEtrovisionV2Device::CameraModelName(std::string* model) {
  if (!m_bIncFile) return;
  // A name the .inc does not know stays as it is, unlike in ListedModelName, which rejects it.
  if (auto camera = MapIncModelAlias(platform::IniFile::Load(m_szIncPath), *model, true)) *model = *camera;
}

void CEtrovisionV2Device::SearchedMaker(std::string* maker) {
  // Cameras sold under other names answer with this maker.
  if (m_bGenericBrand && strcasecmp(maker->c_str(), "IP Surveillance") == 0)
    *maker = GetIniString("brand", "manufacturer_name", BrandName().c_str());
}

bool CEtrovisionV2Device::SearchedModel(std::string* model, const std::string& address, int port) {
  if (m_bGenericBrand) {
    // The probe goes to the address that answered the search (the seeker anchors the presentation
    // URL to it), with the brand's default login.
    std::string ip = address, user = m_szBrandDefaultUser, password = m_szBrandDefaultPassword;
    // Larger than the 64 bytes CheckIPCamModel may write. It succeeds only when the model was
    // read, so the text is filled whenever it is used.
    char text[128] = {};
    if (SUCCEEDED(CheckIPCamModel(ip.data(), port, user.data(), password.data(), text)))
      *model = std::string(generic::GetBareModelName(text));
  }
  if (!m_bIncFile) return true;
  auto shown = MapIncModelAlias(platform::IniFile::Load(m_szIncPath), *model);
  if (!shown) return false;
  *model = *shown;
  return true;
}

HRESULT CEtrovisionV2Device::GetCgiPropertyAfterMarker(const char* host, int port, const char* user,
                                                       const char* password, const std::string& key,
                                                       const char* marker, std::string* out) {
  std::string reply;
  if (FAILED(GetCgiReply(host, port, user, password, "brand", key, &reply))) return E_FAIL;
  // The marker stands in for the property name, so one key serves both models: with start "=" and
  // no end text, "model=A hiddenmod=B" gives "A" for "model" and "B" for "hiddenmod".
  auto value = ini::CutPropertyValue(reply, marker, GetIniString("brand", key + ".start_delimiter"),
                                     GetIniString("brand", key + ".end_delimiter"), false);
  if (!value) return E_FAIL;
  if (out) *out = value->substr(0, 1023);
  return S_OK;
}

HRESULT CEtrovisionV2Device::CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) {
  std::string brand;
  if (SUCCEEDED(GetCgiProperty(ip, port, user, password, "brand", "brand_name.cgi.getproperty", &brand))) {
    ApplyBrandAlias(&brand);
    if (!Contains(brand, GetIniString("brand", "name", BrandName().c_str()))) return E_FAIL;
  }
  std::string name;
  HRESULT result =
      GetCgiPropertyAfterMarker(ip, port, user, password, "model_name.cgi.getproperty", "model", &name);
  const bool modelRead = SUCCEEDED(result);
  // Kept apart from the result, which the model lookup below may set back to S_OK; a refusal is
  // applied after it.
  bool valid = true;
  std::string hidden;
  const bool hiddenRead = SUCCEEDED(GetCgiPropertyAfterMarker(
      ip, port, user, password, "model_name.cgi.getproperty", "hiddenmod", &hidden));
  if (hiddenRead && hidden != name) {
    generic::ApplyModelAlias(IniPath(), "model_alias", &hidden, 1023);
    // A camera of the brand shows its hidden model as its model (through the alias table); one sold
    // under another name is known by its hidden model.
    if (!m_bGenericBrand && hidden != name) valid = false;
    name = hidden;
  } else if (m_bGenericBrand) {
    // A generic brand accepts a camera only if its hidden model was read and differs from its
    // model.
    valid = false;
  }
  std::string section = ModelSection();
  if (modelRead) {
    generic::ApplyModelAlias(IniPath(), "model_alias", &name, 1023);
    if (const int n = FindModelIndex(name)) {
      section = "model" + std::to_string(n);
      result = S_OK;
    } else {
      // Both values pass SUCCEEDED, so a model absent from the list is not refused for that alone.
      result = WhiteBrand() ? 1 : 0;
    }
    // Exclusion is tested on the camera's own name, so it has to come before the .inc renames it.
    if (generic::IsModelExcluded(IniPath(), m_szAppPath, name, true)) result = E_FAIL;
    if (m_bIncFile) {
      if (auto shown = MapIncModelAlias(platform::IniFile::Load(m_szIncPath), name))
        name = *shown;
      else
        result = E_FAIL;
    }
    WriteModelText(model, BrandName(), name);
  }
  if (!valid) result = E_FAIL;
  // The section's default goes in first, then the port the camera reports replaces it. Both steps
  // run even when the camera was refused.
  SetRtspPort(GetIniInt(section, "rtsp_port.default", RtspPort()));
  std::string rtspPort;
  if (SUCCEEDED(GetCgiProperty(ip, port, user, password, section, "rtsp_port.cgi.getproperty", &rtspPort)))
    SetRtspPort(platform::LeadingInt(rtspPort.c_str()));
  return result;
}

}  // namespace etrovision
