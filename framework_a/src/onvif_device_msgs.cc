/*
 * Writes the discovery and device-service requests as XML text and reads the fields of their
 * replies. Each builder fills a document and serializes it; each XML parser loads the reply, finds
 * a path by element names and copies the text into the caller's structure or returns it. No state
 * is kept between calls. A missing element shows as 0, an empty string or a field left as it was,
 * so callers should preset what they pass in.
 */
#include "framework_a/onvif_device_msgs.h"

#include <cstdio>
#include <cstring>

#include "framework_a/onvif_xml.h"
#include "platform/ini_file.h"

namespace onvif {
namespace {

// Takes the size from the array itself and cuts the text to N - 1 characters. The copy is skipped
// for an empty view, whose data pointer may be null, as for an address without a path.
template <size_t N>
void CopyField(char (&field)[N], std::string_view text) {
  size_t n = std::min(text.size(), N - 1);
  if (n) std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

std::string SimpleRequest(const char* operation, const char* ns) {
  XmlDoc doc;
  BuildEnvelope(doc, operation, ns);
  return doc.Serialize();
}

// "<word>/" then blanks skipped and the run of non-blank characters: what "word/%s" scans.
bool ScanScopeValue(std::string_view s, size_t prefixAt, std::string_view word, std::string* out) {
  // Starting at the prefix keeps the same word in an earlier scope from matching. Only the first
  // hit is tried, and it must be followed directly by "/".
  size_t w = s.find(word, prefixAt);
  if (w == std::string_view::npos) return false;
  size_t p = w + word.size();
  if (p >= s.size() || s[p] != '/') return false;
  ++p;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (p < s.size() && blank(s[p])) ++p;
  size_t end = p;
  while (end < s.size() && !blank(s[end])) ++end;
  if (end == p) return false;
  // 1023 characters and the terminator fill the 1024 bytes ReadScopes allows for a field.
  out->assign(s.substr(p, std::min<size_t>(end - p, 1023)));
  return true;
}

// Sets found as soon as a known prefix occurs, even if no value follows it. A hardware value
// "Cam%201" is stored as "Cam 1"; the name scope goes into szManufacturer.
void ReadScopes(const std::string& s, _tagONVIF_DEVICE_INFO* info, int* found) {
  struct Kind {
    const char* prefix;
    const char* word;
    char* field;
  } kinds[] = {{kScopeHardware, "hardware", info->szModel}, {kScopeName, "name", info->szManufacturer}};
  for (const Kind& k : kinds) {
    size_t at = s.find(k.prefix);
    if (at == std::string::npos) continue;
    *found = 1;
    std::string value;
    if (!ScanScopeValue(s, at, k.word, &value)) continue;
    StrReplaceWithChar(value.data(), "%20", ' ');
    // The replacement edits the buffer in place and may shorten the text, so the string's length
    // is taken again from the terminator.
    value.resize(std::strlen(value.c_str()));
    std::snprintf(k.field, 1024, "%s", value.c_str());
  }
}

void ReadXAddrs(const std::string& a, _tagONVIF_DEVICE_INFO* info, int* found) {
  const char* p = StrStrNoCase(a.c_str(), "http://");
  if (!p) return;
  std::string_view rest(p + 7);
  size_t end = rest.find_first_of("/ \t\r\n");
  std::string_view hostPort = rest.substr(0, end);
  std::string_view path;
  if (end != std::string_view::npos && rest[end] == '/') {
    path = rest.substr(end + 1);
    path = path.substr(0, path.find_first_of(" \t\r\n"));
  }
  // Port 80 stands when there is no colon or no digit after it, as in "cam:x".
  info->nPort = 80;
  std::string_view host = hostPort;
  size_t colon = hostPort.find(':');
  if (colon != std::string_view::npos) {
    host = hostPort.substr(0, colon);
    std::string port(hostPort.substr(colon + 1));
    int n = platform::LeadingInt(port.c_str());
    bool digits = !port.empty() && port[0] >= '0' && port[0] <= '9';
    if (digits) info->nPort = n;
  }
  CopyField(info->szIP, host);
  CopyField(info->szPath, path);
  *found = 1;
}

}  // namespace

std::string BuildProbeRequest() {
  XmlDoc doc;
  xmlNode* env = doc.CreateElement("soap:Envelope");
  XmlSetAttribute(env, "xmlns:soap", kNsSoapEnv);
  xmlDocSetRootElement(doc.Get(), env);
  xmlNode* header = doc.CreateElement("soap:Header");
  XmlSetAttribute(header, "xmlns", kNsSoapEnv);
  // Each probe needs its own id, because WS-Discovery answers refer to the probe by it.
  const std::string id = NewUuidUrn();
  const std::string action = std::string(kNsWsd) + "/Probe";
  XmlAppendTextElement(doc, header, "wsa:MessageID", id.c_str(), "xmlns:wsa", kNsWsa2004);
  XmlAppendTextElement(doc, header, "wsa:To", kWsdToAddress, "xmlns:wsa", kNsWsa2004);
  XmlAppendTextElement(doc, header, "wsa:Action", action.c_str(), "xmlns:wsa", kNsWsa2004);
  XmlAppend(env, header);
  xmlNode* body = doc.CreateElement("soap:Body");
  xmlNode* probe = doc.CreateElement("Probe");
  XmlSetAttribute(probe, "xmlns:xsi", kNsXsi);
  XmlSetAttribute(probe, "xmlns:xsd", kNsXsd);
  XmlSetAttribute(probe, "xmlns", kNsWsd);
  // The prefix is used inside the text, so its namespace has to be declared on this element or a
  // parent.
  XmlAppendTextElement(doc, probe, "Types", "dn:NetworkVideoTransmitter", "xmlns:dn", kNsNetwork);
  XmlAppendTextElement(doc, probe, "Scopes", "");
  XmlAppend(body, probe);
  XmlAppend(env, body);
  return doc.Serialize();
}

std::string BuildGetDeviceInformationRequest() { return SimpleRequest("GetDeviceInformation", kNsDevice); }
std::string BuildGetSystemDateAndTimeRequest() { return SimpleRequest("GetSystemDateAndTime", kNsDevice); }
std::string BuildGetNetworkInterfacesRequest() { return SimpleRequest("GetNetworkInterfaces", kNsDevice); }

std::string BuildGetCapabilitiesRequest(const char* category) {
  XmlDoc doc;
  xmlNode* op = BuildEnvelope(doc, "GetCapabilities", kNsDevice);
  XmlAppendTextElement(doc, op, "Category", category ? category : "");
  return doc.Serialize();
}

int ParseProbeMatches(std::string_view reply, _tagONVIF_DEVICE_INFO* info, const char* manufacturerHint) {
  if (reply.data() == nullptr || !info) return 0;
  int found = 0;
  XmlDoc doc = XmlDoc::Load(reply);
  // The search yields the first child of the last path element, so the loop walks the children of
  // ProbeMatch.
  for (const xmlNode* n = XmlFindNode(doc, "Envelope/Body/ProbeMatches/ProbeMatch"); n; n = n->next) {
    std::string_view name = XmlBaseName(n);
    if (name == "Scopes") ReadScopes(XmlText(n), info, &found);
    else if (name == "XAddrs") ReadXAddrs(XmlText(n), info, &found);
  }
  // This comes after the loop so that a hint found in the reply, in either case, replaces the name
  // taken from the scopes.
  if (manufacturerHint && *manufacturerHint) {
    // A view need not end in a terminator, which the C-style search requires.
    std::string text(reply);
    if (StrStrNoCase(text.c_str(), manufacturerHint)) std::snprintf(info->szManufacturer, 1024, "%s", manufacturerHint);
  }
  return found;
}

int ParseGetDeviceInformationResponse(std::string_view reply, _tagONVIF_DEVICE_INFO* info) {
  if (!info) return 0;
  XmlDoc doc = XmlDoc::Load(reply);
  int any = 0;
  for (const xmlNode* n = XmlFindNode(doc, "Envelope/Body/GetDeviceInformationResponse"); n; n = n->next) {
    // The response having content is enough for success; fields it does not name keep their old
    // values.
    any = 1;
    std::string_view name = XmlBaseName(n);
    if (name == "Manufacturer") CopyField(info->szManufacturer, XmlText(n));
    else if (name == "Model") CopyField(info->szModel, XmlText(n));
    else if (name == "FirmwareVersion") CopyField(info->szFirmware, XmlText(n));
  }
  return any;
}

// Returns 1 if the reply has a UTCDateTime. A null time turns the call into a plain check.
int ParseGetSystemDateAndTimeResponse(std::string_view reply, SYSTEMTIME* time) {
  XmlDoc doc = XmlDoc::Load(reply);
  const xmlNode* utc =
      XmlFindSibling(XmlFindNode(doc, "Envelope/Body/GetSystemDateAndTimeResponse/SystemDateAndTime/"), "UTCDateTime");
  if (!utc) return 0;
  if (time) {
    *time = SYSTEMTIME{};
    // Time and Date may come in either order, and a part that is absent stays zero from the reset
    // above.
    for (const xmlNode* c = utc->children; c; c = c->next) {
      std::string_view name = XmlBaseName(c);
      if (name == "Time") XmlGetTime(c, &time->wHour, &time->wMinute, &time->wSecond);
      else if (name == "Date") XmlGetDate(c, &time->wYear, &time->wMonth, &time->wDay);
    }
  }
  return 1;
}

std::string ParseGetCapabilitiesResponse(std::string_view reply, const char* category) {
  XmlDoc doc = XmlDoc::Load(reply);
  // The category becomes the last path step, so "Events" reads the XAddr of the Events element and
  // not that of another service.
  std::string path = std::string("Envelope/Body/GetCapabilitiesResponse/Capabilities/") + (category ? category : "");
  const xmlNode* x = XmlFindSibling(XmlFindNode(doc, path), "XAddr");
  return x ? XmlText(x) : std::string();
}

void ParseDeviceIOCapabilities(std::string_view reply, int* inputs, int* relays) {
  XmlDoc doc = XmlDoc::Load(reply);
  for (const xmlNode* n = XmlFindNode(doc, "Envelope/Body/GetCapabilitiesResponse/Capabilities/Device/IO"); n;
       n = n->next) {
    std::string_view name = XmlBaseName(n);
    // A null pointer means the caller does not want that count. A count the reply lacks is left
    // unchanged.
    int* out = name == "InputConnectors" ? inputs : name == "RelayOutputs" ? relays : nullptr;
    if (out) *out = platform::LeadingInt(XmlText(n).c_str());
  }
}

std::string ParseGetNetworkInterfacesResponse(std::string_view reply) {
  XmlDoc doc = XmlDoc::Load(reply);
  const xmlNode* x =
      XmlFindSibling(XmlFindNode(doc, "Envelope/Body/GetNetworkInterfacesResponse/NetworkInterfaces/Info"), "HwAddress");
  return x ? XmlText(x) : std::string();
}

// Expects a separator after each pair and replaces it with "-": "0a:1b:2c" becomes "0A-1B-2C". Six
// pairs and five separators make the limit of 17 characters.
std::string FormatMacAddress(std::string_view text) {
  const size_t count = std::min<size_t>(text.size(), 17);
  std::string out(count, '\0');
  for (size_t i = 0; i < count; i += 3) {
    out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    if (i + 1 < count) out[i + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
    if (i + 2 < count) out[i + 2] = '-';
  }
  return out;
}

// Gives what follows the first slash after the host, without that slash: "//cam:80/a/b" yields
// "a/b". An address ending in that slash yields true with an empty path, so callers must check for
// it; without a slash path is untouched.
bool GetUrlPath(std::string_view url, std::string* path) {
  size_t scheme = url.find("//");
  if (scheme == std::string_view::npos) return false;
  size_t slash = url.find('/', scheme + 2);
  if (slash == std::string_view::npos) return false;
  if (path) path->assign(url.substr(slash + 1));
  return true;
}

}  // namespace onvif
