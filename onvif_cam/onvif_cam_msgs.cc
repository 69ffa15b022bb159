/*
 * Builds SOAP requests for a camera and turns its replies into strings, flags and profile objects.
 * Requests start from an envelope, get their elements appended and are serialized; replies are
 * loaded and walked child by child, matching base names, so namespace prefixes don't matter. The
 * two GetProfiles replies share one walk, which fills a COnvifProfile and then formats its
 * settings text from the filled fields. An element missing from a reply mostly leaves its field as
 * it was. The functions share no state and work on their arguments alone.
 */
#include "onvif_cam_msgs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/ini_file.h"
#include "platform/number.h"

namespace onvifcam {
namespace {

using onvif::XmlBaseName;
using onvif::XmlText;

int IntOf(const xmlNode* n) { return platform::LeadingInt(XmlText(n).c_str()); }
double NumberOf(const xmlNode* n) { return platform::LeadingNumber(XmlText(n).c_str()); }


// The last match wins, and out stays untouched if there is none.
void LastChildText(const xmlNode* node, std::string_view name, std::string* out) {
  for (const xmlNode* c = node->children; c; c = c->next)
    if (XmlBaseName(c) == name) *out = XmlText(c);
}

// The frame rate is kept as a double, so a limit such as 12.5 survives for FormatProfile2Settings.
void XmlGetRateControl(const xmlNode* node, COnvifProfile* p) {
  p->m_bConstantBitRate = XmlGetAttributeBool(node, "ConstantBitRate");
  for (const xmlNode* c = node->children; c; c = c->next) {
    std::string_view name = XmlBaseName(c);
    if (name == "FrameRateLimit") p->m_dFrameRateLimit = NumberOf(c);
    else if (name == "EncodingInterval") p->m_nEncodingInterval = IntOf(c);
    else if (name == "BitrateLimit") p->m_nBitrateLimit = IntOf(c);
  }
}

// profileName picks the element that names the codec's profile, as that name differs between H264
// and MPEG4. Values found here replace those ParseVideoEncoderConfiguration took from the
// attributes before.
void XmlGetCodecOptions(const xmlNode* node, const char* profileName, COnvifProfile* p) {
  for (const xmlNode* c = node->children; c; c = c->next) {
    if (XmlBaseName(c) == "GovLength") p->m_nGovLength = IntOf(c);
    else if (XmlBaseName(c) == profileName) p->m_bstrEncoderProfile = XmlText(c);
  }
}

void XmlGetMulticastAddress(const xmlNode* node, COnvifProfile* p) {
  for (const xmlNode* c = node->children; c; c = c->next) {
    std::string_view name = XmlBaseName(c);
    if (name == "Type") p->m_bstrMulticastType = XmlText(c);
    else if (name == "IPv4Address") p->m_bstrMulticastIPv4 = XmlText(c);
    else if (name == "IPv6Address") p->m_bstrMulticastIPv6 = XmlText(c);
  }
}

void XmlGetMulticast(const xmlNode* node, COnvifProfile* p) {
  for (const xmlNode* c = node->children; c; c = c->next) {
    std::string_view name = XmlBaseName(c);
    if (name == "Address") XmlGetMulticastAddress(c, p);
    else if (name == "Port") p->m_nMulticastPort = IntOf(c);
    else if (name == "TTL") p->m_nMulticastTTL = IntOf(c);
    else if (name == "AutoStart") p->m_bMulticastAutoStart = XmlText(c) == "true" ? 1 : 0;
  }
}

// Here the configurations are direct children of the profile, under their long names;
// ParseProfile2Node handles the form that groups them under Configurations with short names. Both
// fill the same fields, so a field added to one usually belongs in the other.
void ParseProfileNode(const xmlNode* node, COnvifProfile* p) {
  p->m_bstrToken = onvif::XmlGetTokenAttribute(node);
  for (const xmlNode* c = node->children; c; c = c->next) {
    std::string_view name = XmlBaseName(c);
    if (name == "Name") p->m_bstrName = XmlText(c);
    else if (name == "VideoSourceConfiguration") LastChildText(c, "SourceToken", &p->m_bstrSourceToken);
    else if (name == "VideoEncoderConfiguration") ParseVideoEncoderConfiguration(c, p);
    else if (name == "AudioEncoderConfiguration") LastChildText(c, "Encoding", &p->m_bstrAudioEncoding);
    else if (name == "PTZConfiguration") LastChildText(c, "NodeToken", &p->m_bstrPTZNodeToken);
  }
}

void ParseProfileConfigurations(const xmlNode* node, COnvifProfile* p) {
  for (const xmlNode* c = node->children; c; c = c->next) {
    std::string_view name = XmlBaseName(c);
    if (name == "VideoSource") LastChildText(c, "SourceToken", &p->m_bstrSourceToken);
    else if (name == "VideoEncoder") ParseVideoEncoderConfiguration(c, p);
    else if (name == "AudioEncoder") LastChildText(c, "Encoding", &p->m_bstrAudioEncoding);
    else if (name == "PTZ") LastChildText(c, "NodeToken", &p->m_bstrPTZNodeToken);
  }
}

void ParseProfile2Node(const xmlNode* node, COnvifProfile* p) {
  p->m_bstrToken = onvif::XmlGetTokenAttribute(node);
  for (const xmlNode* c = node->children; c; c = c->next) {
    std::string_view name = XmlBaseName(c);
    if (name == "Name") p->m_bstrName = XmlText(c);
    else if (name == "Configurations") ParseProfileConfigurations(c, p);
  }
}

// One walk for both reply forms: parse fills a profile from its node, format makes the settings
// text. Profiles are appended, so what the list already holds stays, and a null list ends the call
// before anything is loaded.
template <class ParseNode, class Format>
void ParseProfiles(std::string_view reply, ProfileList* list, ParseNode parse, Format format) {
  if (!list) return;
  onvif::XmlDoc doc = onvif::XmlDoc::Load(reply);
  for (const xmlNode* n = onvif::XmlFindNode(doc, "Envelope/Body/GetProfilesResponse"); n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    auto p = std::make_unique<COnvifProfile>();
    parse(n, p.get());
    // Has to follow parse, since the text is made from the fields parse fills.
    p->m_pszSettings = format(*p);
    list->push_back(std::move(p));
  }
}

}  // namespace

// Two decimals, or none if both are zero: 12.5 gives "12.50" and 25 gives "25". The caller owns
// the result and releases it with std::free; null means the allocation failed.
char* FormatFloatAlloc(double value) {
  char* text = onvif::FormatStringAlloc("%.2f", value);
  if (!text) return nullptr;
  const char* dot = std::strchr(text, '.');
  if (dot && std::strcmp(dot, ".00") == 0) {
    std::free(text);
    text = onvif::FormatStringAlloc("%d", platform::TruncToInt(value));
  }
  return text;
}

// Takes over the release of FormatFloatAlloc's buffer, so callers get a plain string, empty if the
// allocation failed.
std::string FormatFloat(double value) {
  char* text = FormatFloatAlloc(value);
  if (!text) return {};
  std::string out = text;
  std::free(text);
  return out;
}

xmlNode* XmlAppendFloatElement(onvif::XmlDoc& doc, xmlNode* parent, const char* name, double value,
                               const char* attrName, const char* attrValue) {
  const std::string text = FormatFloat(value).substr(0, 255);
  return onvif::XmlAppendTextElement(doc, parent, name, text.c_str(), attrName, attrValue);
}

const char* GetBitrateControlName(bool constantBitRate) { return constantBitRate ? "CBR" : "VBR"; }

// An absent attribute and an empty one both come back as an empty string, so callers cannot tell
// them apart.
std::string XmlGetAttribute(const xmlNode* node, const char* name) {
  if (!node || !name || node->type != XML_ELEMENT_NODE) return {};
  // The walk runs to the end: a later attribute of the name (another prefix) wins.
  std::string out;
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    if (!a->name || std::strcmp(reinterpret_cast<const char*>(a->name), name) != 0) continue;
    // libxml2 allocates this text for the caller, so it is copied into out and then released with
    // xmlFree in each round.
    xmlChar* v = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(a));
    out = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
  }
  return out;
}

// Only the exact text "true" counts; an absent attribute gives false.
bool XmlGetAttributeBool(const xmlNode* node, const char* name) { return XmlGetAttribute(node, name) == "true"; }

int XmlGetIntAttribute(const xmlNode* node, const char* name) {
  return platform::LeadingInt(XmlGetAttribute(node, name).c_str());
}

// "ter:NotAuthorized" gives "NotAuthorized". The result points into qname and is valid only as
// long as that text lives; null gives an empty literal.
const char* SkipNamespacePrefix(const char* qname) {
  if (!qname) return "";
  const char* colon = std::strchr(qname, ':');
  return colon ? colon + 1 : qname;
}

// The first Text wins, so of a reason given in several languages only the first is used.
std::string XmlGetFaultText(const xmlNode* node) {
  for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next)
    if (XmlBaseName(c) == "Text") return XmlText(c);
  return {};
}

std::string XmlGetFaultCode(const xmlNode* node) {
  return XmlGetFaultCodeAt(node, 0);
}

// Joins the value of this level with those of the nested subcodes, outermost first. A Code with
// the value "env:Sender" and a Subcode with "ter:NotAuthorized" gives "Sender/NotAuthorized".
std::string XmlGetFaultCodeAt(const xmlNode* node, int depth) {
  std::string value, sub;
  for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
    // The prefix is skipped inside the temporary text, which lives until the end of this
    // statement; the assignment copies it in time.
    if (XmlBaseName(c) == "Value") value = SkipNamespacePrefix(XmlText(c).c_str());
    // Peer input: the nesting is bounded so a hostile reply cannot exhaust the stack.
    else if (XmlBaseName(c) == "Subcode" && depth < 32) sub = XmlGetFaultCodeAt(c, depth + 1);
  }
  return sub.empty() ? value : value + "/" + sub;
}

// With a reason the text is labelled, "Code/Subcode: Sender/NotAuthorized" and then a Reason line;
// without one the bare code is returned. A Detail line follows in both cases if the detail has a
// Text child. A reply with none of these gives an empty string.
std::string FormatSoapFault(std::string_view reply) {
  if (reply.empty()) return {};
  onvif::XmlDoc doc = onvif::XmlDoc::Load(reply);
  std::string code, reason, detail;
  for (const xmlNode* c = onvif::XmlFindNode(doc, "Envelope/Body/Fault"); c; c = c->next) {
    std::string_view name = XmlBaseName(c);
    if (name == "Code") code = XmlGetFaultCode(c);
    else if (name == "Reason") reason = XmlGetFaultText(c);
    else if (name == "Detail") detail = XmlGetFaultText(c);
  }
  std::string out = reason.empty() ? code : "Code/Subcode: " + code + "\nReason: " + reason;
  if (!detail.empty()) out += "\nDetail: " + detail;
  return out;
}

std::string BuildGetServicesRequest() {
  onvif::XmlDoc doc;
  xmlNode* op = onvif::BuildEnvelope(doc, "GetServices", onvif::kNsDevice);
  onvif::XmlAppendTextElement(doc, op, "IncludeCapability", "false");
  return doc.Serialize();
}

// Namespace and XAddr are both read before the comparison, so their order in the reply doesn't
// matter. The namespace must match in full; a mismatch or a null serviceNamespace gives an empty
// string.
std::string ParseServiceNode(const xmlNode* service, const char* serviceNamespace) {
  std::string ns, address;
  for (const xmlNode* c = service ? service->children : nullptr; c; c = c->next) {
    if (XmlBaseName(c) == "Namespace") ns = XmlText(c);
    else if (XmlBaseName(c) == "XAddr") address = XmlText(c);
  }
  return serviceNamespace && ns == serviceNamespace ? address : std::string();
}

std::string ParseGetServicesResponse(std::string_view reply, const char* serviceNamespace) {
  onvif::XmlDoc doc = onvif::XmlDoc::Load(reply);
  std::string result;
  for (const xmlNode* n = onvif::XmlFindNode(doc, "Envelope/Body/GetServicesResponse/"); n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    result = ParseServiceNode(n, serviceNamespace);
    // Stops at the first matching service that has an address; a match with an empty XAddr is
    // passed over and the search goes on.
    if (!result.empty()) break;
  }
  return result;
}

// The flag is written only if the element is present, so the caller sets its default beforehand.
void ParseCapabilityFlag(std::string_view reply, const char* category, const char* name, bool* flag) {
  if (!flag || !category || !name) return;
  onvif::XmlDoc doc = onvif::XmlDoc::Load(reply);
  const std::string path = std::string("Envelope/Body/GetCapabilitiesResponse/Capabilities/") + category;
  for (const xmlNode* c = onvif::XmlFindNode(doc, path); c; c = c->next)
    if (XmlBaseName(c) == name) *flag = XmlText(c) == "true";
}

// Letter case is ignored, and "MPV4-ES" is taken as MPEG4. Null, empty and unknown names fall back
// to "H.264", so the settings text always names a format.
const char* MapOnvifEncodingName(const char* encoding) {
  if (!encoding) return "H.264";
  if (strcasecmp(encoding, "H264") == 0) return "H.264";
  if (strcasecmp(encoding, "JPEG") == 0) return "MJPEG";
  if (strcasecmp(encoding, "MPEG4") == 0 || strcasecmp(encoding, "MPV4-ES") == 0) return "MPEG4";
  if (strcasecmp(encoding, "H265") == 0) return "H.265";
  return "H.264";
}

std::string BuildGetProfiles2Request() {
  onvif::XmlDoc doc;
  xmlNode* op = onvif::BuildEnvelope(doc, "GetProfiles", kNsMedia2);
  // Each Type asks the device to include that configuration in the profiles.
  // ParseProfileConfigurations depends on them: drop "PTZ", for instance, and the PTZ node token
  // can stay empty.
  for (const char* type : {"VideoSource", "VideoEncoder", "AudioSource", "AudioEncoder", "PTZ"})
    onvif::XmlAppendTextElement(doc, op, "Type", type);
  return doc.Serialize();
}

std::string BuildGetStreamUri2Request(const char* profileToken, const char* protocol) {
  onvif::XmlDoc doc;
  xmlNode* op = onvif::BuildEnvelope(doc, "GetStreamUri", kNsMedia2);
  onvif::XmlAppendTextElement(doc, op, "Protocol", protocol ? protocol : "");
  onvif::XmlAppendTextElement(doc, op, "ProfileToken", profileToken ? profileToken : "");
  return doc.Serialize();
}

// Serves both reply forms: profile and GOP length may come as attributes, read first, or inside an
// H264 or MPEG4 child, which then overrides them.
void ParseVideoEncoderConfiguration(const xmlNode* node, COnvifProfile* p) {
  p->m_bstrEncoderProfile = XmlGetAttribute(node, "Profile");
  p->m_nGovLength = XmlGetIntAttribute(node, "GovLength");
  p->m_bstrEncoderToken = XmlGetAttribute(node, "token");
  for (const xmlNode* c = node->children; c; c = c->next) {
    std::string_view name = XmlBaseName(c);
    if (name == "Encoding") {
      p->m_bstrEncoding = XmlText(c);
    } else if (name == "Resolution") {
      for (const xmlNode* r = c->children; r; r = r->next) {
        if (XmlBaseName(r) == "Width") p->m_nWidth = IntOf(r);
        else if (XmlBaseName(r) == "Height") p->m_nHeight = IntOf(r);
      }
    } else if (name == "Quality") {
      p->m_dQuality = NumberOf(c);
    } else if (name == "RateControl") {
      XmlGetRateControl(c, p);
    } else if (name == "H264") {
      XmlGetCodecOptions(c, "H264Profile", p);
    } else if (name == "MPEG4") {
      XmlGetCodecOptions(c, "Mpeg4Profile", p);
    } else if (name == "Multicast") {
      XmlGetMulticast(c, p);
    } else if (name == "SessionTimeout") {
      p->m_bstrSessionTimeout = XmlText(c);
    } else if (name == "UseCount") {
      p->m_nUseCount = IntOf(c);
    }
  }
  // The framework's fields, for the code that reads those.
  p->m_nQuality = platform::TruncToInt(p->m_dQuality);
  p->m_nFrameRateLimit = platform::TruncToInt(p->m_dFrameRateLimit);
}

std::string FormatProfileSettings(const COnvifProfile& p) {
  int fps = platform::TruncToInt(p.m_dFrameRateLimit);
  // The interval divides the rate, as only every n-th frame is encoded: 30 with interval 2 gives
  // 15, and 25 gives 12. The test also keeps a missing or zero interval from dividing by zero.
  if (p.m_nEncodingInterval > 0) fps /= p.m_nEncodingInterval;
  const std::string quality = FormatFloat(p.m_dQuality);
  char* text = onvif::FormatStringAlloc(
      "Video dimension=%dx%d\r\nFrame rate=%d\r\nCompression format=%s\r\nQuality level=%s\r\nBitrate=%d\r\nGOP=%d\r\n",
      p.m_nWidth, p.m_nHeight, fps, MapOnvifEncodingName(p.m_bstrEncoding.c_str()), quality.c_str(), p.m_nBitrateLimit,
      p.m_nGovLength);
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

// Unlike FormatProfileSettings, this keeps the fraction of the frame rate, so 12.5 shows as
// "12.50", leaves the encoding interval out and adds a line for the bitrate control.
std::string FormatProfile2Settings(const COnvifProfile& p) {
  const std::string fps = FormatFloat(p.m_dFrameRateLimit), quality = FormatFloat(p.m_dQuality);
  char* text = onvif::FormatStringAlloc(
      "Video dimension=%dx%d\r\nFrame rate=%s\r\nCompression format=%s\r\nQuality level=%s\r\nBitrate=%d\r\nGOP=%d\r\n"
      "Bitrate control=%s\r\n",
      p.m_nWidth, p.m_nHeight, fps.c_str(), MapOnvifEncodingName(p.m_bstrEncoding.c_str()), quality.c_str(),
      p.m_nBitrateLimit, p.m_nGovLength, GetBitrateControlName(p.m_bConstantBitRate));
  // A failed allocation gives an empty string; std::free accepts the null.
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

void ParseGetProfilesResponse(std::string_view reply, ProfileList* list) {
  ParseProfiles(reply, list, ParseProfileNode, FormatProfileSettings);
}

void ParseGetProfiles2Response(std::string_view reply, ProfileList* list) {
  ParseProfiles(reply, list, ParseProfile2Node, FormatProfile2Settings);
}

std::string ParseGetStreamUri2Response(std::string_view reply) {
  onvif::XmlDoc doc = onvif::XmlDoc::Load(reply);
  const xmlNode* uri = onvif::XmlFindSibling(onvif::XmlFindNode(doc, "Envelope/Body/GetStreamUriResponse"), "Uri");
  return uri ? XmlText(uri) : std::string();
}

// Sends only the settings whose bit is set in the mask, so the device is not told about the
// others; a value of 0 with its bit set is sent. With a null s, ImagingSettings stays empty.
std::string BuildSetImagingSettingsRequest(const char* token, const _tagImagingSettings* s) {
  onvif::XmlDoc doc;
  xmlNode* op = onvif::BuildEnvelope(doc, "SetImagingSettings", onvif::kNsImaging);
  onvif::XmlAppendTextElement(doc, op, "VideoSourceToken", token ? token : "");
  xmlNode* settings = onvif::XmlAppendTextElement(doc, op, "ImagingSettings", nullptr);
  if (s) {
    struct Item {
      uint32_t bit;
      const char* name;
      // The rows follow the element order of the ONVIF schema, and the loop writes them in that
      // order; a new setting belongs at its place in that sequence.
      float value;
    } items[] = {{IMAGING_BRIGHTNESS, "Brightness", s->brightness},
                 {IMAGING_SATURATION, "ColorSaturation", s->saturation},
                 {IMAGING_CONTRAST, "Contrast", s->contrast},
                 {IMAGING_SHARPNESS, "Sharpness", s->sharpness}};
    for (const Item& i : items)
      if (s->mask & i.bit) XmlAppendFloatElement(doc, settings, i.name, i.value, "xmlns", onvif::kNsSchema);
  }
  return doc.Serialize();
}

// Reads the first run of digits and ignores what surrounds it: "ch12b3" gives 12. A minus sign is
// skipped like other text, so a result of -1 can only mean null or no digits.
int ParseFirstNumber(const char* text) {
  if (!text) return -1;
  while (*text && (*text < '0' || *text > '9')) ++text;
  if (!*text) return -1;
  long long v = 0;
  // Digits are added only while v is below 1000000000, so v stays under ten billion and cannot
  // overflow a long long however long the run is. The return then caps it: "4000000000" gives
  // INT32_MAX.
  for (; *text >= '0' && *text <= '9'; ++text)
    if (v < 1000000000) v = v * 10 + (*text - '0');
  return static_cast<int>(v > INT32_MAX ? INT32_MAX : v);
}

}  // namespace onvifcam
