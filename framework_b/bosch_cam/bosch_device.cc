/*
 * Identifies a camera and reads or sets its image values through numbered RCP requests, with an
 * ONVIF path wherever the description file selects one. A read goes from ReadRcpValue through the
 * CGI request to rcp::ParseReply, which cuts one tagged value out of the reply; a write puts its
 * number into a request template and looks only at the outcome. GetIPCamModel chains such reads:
 * brand check, model name, MAC address, then RTSP port. The image methods use the address and
 * login held in the object, while identification uses those of its call.
 */
#include "bosch_device.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "framework_b/cgi_request.h"
#include "framework_b/number_template.h"
#include "platform/text.h"

namespace bosch {
namespace {

// The fixed fields of identification hold 64 characters with their NUL: longer texts are cut.
constexpr size_t kModelField = 64;

// A null result makes the caller return E_FAIL before anything is sent; WriteText follows the same
// rule.
const char* ReadText(LONG property) {
  switch (property) {
    case 0: return rcp::kReadBrightness;
    case 1: return rcp::kReadContrast;
    case 3: return rcp::kReadSaturation;
    default: return nullptr;  // hue has no RCP command
  }
}

const char* WriteText(LONG property) {
  switch (property) {
    case 0: return rcp::kWriteBrightness;
    case 1: return rcp::kWriteContrast;
    case 3: return rcp::kWriteSaturation;
    default: return nullptr;
  }
}

}  // namespace

namespace rcp {

bool ParseReply(std::string_view reply, const char* tag, std::string* value) {
  const std::string examined(reply.substr(0, kReplyExamined));
  // The search starts at "sessionid" because the same tag can occur earlier in the reply. With
  // <dec>3</dec> before the session id and <dec> 128</dec> after it, the value is " 128", not "3".
  const size_t session = examined.find("sessionid");
  if (session == std::string::npos) return false;
  // Large enough for any value, since at most 1023 characters are examined and one byte is left
  // for the NUL.
  char out[1024] = {};
  if (FAILED(generic::CutReplyValue(generic::ReplyCut::kFrameworkB2012, examined.c_str() + session, tag, ">",
                                    "<", out, sizeof out)))
    return false;
  if (value) *value = out;
  return true;
}

// Base 10 is fixed, so a text such as "0x1f" stops at the x and gives 0.
long DecimalValue(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

}  // namespace rcp

CBoschDevice::CBoschDevice() : fwb::CGenericCamDevice(kBuild) { ApplyBuildValues(); }

void CBoschDevice::SetDescriptionFiles(const std::string& iniPath, const std::string& incPath) {
  fwb::CGenericCamDevice::SetDescriptionFiles(iniPath, incPath);
  // Must follow the base call, so that this build's values have the last word over what that call
  // reads.
  ApplyBuildValues();
}

void CBoschDevice::ApplyBuildValues() {
  // This build has no default login: the base device gets empty defaults.
  m_szIniDefaultUser.clear();
  m_szIniDefaultPassword.clear();
  std::snprintf(m_szPTZModel, sizeof m_szPTZModel, "%s", kBrandLiteral);
}

HRESULT CBoschDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  if (!caps) return E_POINTER;
  caps->bAudio = 1;
  caps->bPTZ = 0;
  caps->bDio = 0;
  return S_OK;
}

HRESULT CBoschDevice::ReadRcpValue(const char* host, int port, const char* user, const char* password,
                                   const char* request, const char* tag, std::string* out) {
  std::string reply;
  if (CgiRequest(host, port, user ? user : "", password ? password : "", request, &reply) != S_OK) return E_FAIL;
  return rcp::ParseReply(reply, tag, out) ? S_OK : E_FAIL;
}

HRESULT CBoschDevice::CgiRequestFormatted(const char* host, int port, const char* user, const char* password,
                                          const char* format, int value, char* reply, int size) {
  auto text = fwb::FormatNumberTemplate(std::string(format ? format : "").substr(0, 1023), value);
  // For example, "payload=%d" with 60 becomes "payload=60". When no text results, nothing is sent.
  if (!text) return E_FAIL;
  return CgiRequestCopy(host, port, user ? user : "", password ? password : "", *text, reply, size) == S_OK ? S_OK
                                                                                                          : E_FAIL;
}

HRESULT CBoschDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  // The ranges are the description file's (or the ONVIF layer's), as the framework reads them.
  return fwb::CGenericCamDevice::GetVideoProcRangeImpl(property, min, max, step, def);
}

HRESULT CBoschDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (IsOnvifMethod(ModelSection().c_str(), "image.method")) return Onvif::GetVideoProcAmpImpl(property, value);
  const char* request = ReadText(property);
  if (!request) return E_FAIL;
  std::string text;
  if (FAILED(ReadRcpValue(m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword, request, rcp::kTagDec, &text)))
    return E_FAIL;
  if (value) *value = static_cast<LONG>(rcp::DecimalValue(text));
  return S_OK;
}

HRESULT CBoschDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  if (IsOnvifMethod(ModelSection().c_str(), "image.method")) return Onvif::SetVideoProcAmpImpl(property, value);
  const char* format = WriteText(property);
  if (!format) return E_FAIL;
  // The value is not checked against the range here: -2 goes out as "payload=-2".
  return CgiRequestFormatted(m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword, format, static_cast<int>(value),
                             nullptr, 0);
}

HRESULT CBoschDevice::GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* mac) {
  if (!ip) return E_POINTER;
  // This build has no default login: the call's, even when empty.
  const std::string u = user ? user : "", pw = password ? password : "";
  // Taken from the brand section, because the model, and so its own section, is not known yet.
  const bool onvif = IsOnvifMethod("brand", "detect.method");
  std::string brand, name, onvifMac;
  HRESULT result = E_FAIL;
  bool brandRead = false;
  if (onvif) {
    char text[128] = {};
    char localMac[128] = {};
    std::string cu = u, cp = pw;
    result = Onvif::GetIPCamModel(ip, port, cu.data(), cp.data(), text, localMac);
    if (SUCCEEDED(result)) {
      SplitBrandAndModel(text, &brand, &name);
      onvifMac = localMac;
      brandRead = true;
    }
  } else {
    brandRead = SUCCEEDED(GetCgiProperty(ip, port, u.c_str(), pw.c_str(), "brand", "brand_name.cgi.getproperty", &brand));
    // Provisional: the model read below replaces it. A failed brand read does not end
    // identification.
    result = S_OK;
  }
  // Only a brand that was read can be refused; without one the check is skipped. "BOSCH Security"
  // contains "bosch" and passes, while "Acme" returns before any RCP request and leaves the RTSP
  // port as it was.
  if (brandRead) {
    ApplyBrandAlias(&brand);
    const std::string wanted = platform::AsciiLower(GetIniString("brand", "name", kBrandLiteral).substr(0, 1023));
    if (platform::AsciiLower(brand).find(wanted) == std::string::npos) return E_FAIL;
  }
  if (!onvif) result = ReadRcpValue(ip, port, u.c_str(), pw.c_str(), rcp::kModelName, rcp::kTagStr, &name);
  std::string section = ModelSection();
  if (SUCCEEDED(result)) {
    ApplyModelAlias(&name);
    if (const int n = FindModelIndex(name); n > 0) {
      section = "model" + std::to_string(n);
      result = S_OK;
    } else {
      // A model that no section names is still accepted, unless this is a white brand.
      result = m_bWhiteBrand ? E_FAIL : S_OK;
    }
    std::string mapped = name;
    // Overrides a section match found above. The mapping works on a copy, so the text reported
    // below keeps the unmapped name.
    if (IsModelExcluded(name) || (m_bCustomBrand && !MapIncModelPrefix(&mapped))) result = E_FAIL;
    // Written even when the model has just been refused; only a failed model read leaves the
    // caller's buffers untouched.
    platform::CopyText(model, kModelField, m_szBrandName + " - " + name);
    std::string macText = onvifMac;
    // The outcome is ignored on purpose of the flow: a failed read leaves the text empty and does
    // not change the result.
    if (!onvif) ReadRcpValue(ip, port, u.c_str(), pw.c_str(), rcp::kMacAddress, rcp::kTagStr, &macText);
    if (mac) FormatMacAddress(macText.substr(0, 1023).c_str(), mac);
  }
  if (!onvif) {
    // The section's default goes in first, so it stands when the camera gives no port. With a
    // default of 554 and an answer of 8554, the port ends as 8554; an answer of 0 is kept too.
    // This also runs after a failed model read, using the section current before the call.
    m_nRtspPort = GetIniInt(section.c_str(), "rtsp_port.default", m_nRtspPort);
    std::string portText;
    if (SUCCEEDED(ReadRcpValue(ip, port, u.c_str(), pw.c_str(), rcp::kRtspPort, rcp::kTagDec, &portText)))
      m_nRtspPort = static_cast<int>(rcp::DecimalValue(portText));
  }
  return result;
}

}  // namespace bosch
