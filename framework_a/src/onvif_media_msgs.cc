/*
 * Turns media and imaging replies into profiles, encoder options and imaging values, and builds
 * the requests that read or change them. ParseGetProfilesResponse creates the profiles, and
 * ParseEncoderProfiles also converts their encoding names and settings texts for the host.
 * ParseEncoderOptionsResponse then fills the limits of one profile, and
 * BuildSetVideoEncoderConfigurationRequest writes the profile back with the ONVIF name restored.
 * The functions share no state beyond the objects passed in.
 */
#include "framework_a/onvif_media_msgs.h"

#include <cmath>
#include <cstdio>

#include "framework_a/onvif_xml.h"
#include "platform/ini_file.h"
#include "platform/number.h"

namespace onvif {
namespace {

int IntOf(const xmlNode* n) { return platform::LeadingInt(XmlText(n).c_str()); }
float FloatOf(const xmlNode* n) { return static_cast<float>(platform::LeadingNumber(XmlText(n).c_str())); }

// Writes just the fields whose elements are present. A type left empty later tells
// BuildSetVideoEncoderConfigurationRequest to leave the multicast block out.
void ParseMulticast(const xmlNode* node, COnvifProfile* p) {
  for (const xmlNode* c = node->children; c; c = c->next) {
    const std::string_view name = XmlBaseName(c);
    if (name == "Address") {
      for (const xmlNode* a = c->children; a; a = a->next) {
        const std::string_view item = XmlBaseName(a);
        if (item == "Type") p->m_bstrMulticastType = XmlText(a);
        else if (item == "IPv4Address") p->m_bstrMulticastIPv4 = XmlText(a);
        else if (item == "IPv6Address") p->m_bstrMulticastIPv6 = XmlText(a);
      }
    } else if (name == "Port") {
      p->m_nMulticastPort = IntOf(c);
    } else if (name == "TTL") {
      p->m_nMulticastTTL = IntOf(c);
    } else if (name == "AutoStart") {
      p->m_bMulticastAutoStart = XmlText(c) == "true" ? 1 : 0;
    }
  }
}

// Reads more than the settings text shows: the token, name, use count, encoding interval and
// session timeout are kept because the set request has to send them back.
void ParseVideoEncoderConfiguration(const xmlNode* node, COnvifProfile* p) {
  p->m_bstrEncoderToken = XmlGetTokenAttribute(node);
  for (const xmlNode* c = node->children; c; c = c->next) {
    std::string_view name = XmlBaseName(c);
    if (name == "Encoding") {
      p->m_bstrEncoding = XmlText(c);
    } else if (name == "Name") {
      p->m_bstrEncoderName = XmlText(c);
    } else if (name == "UseCount") {
      p->m_nUseCount = IntOf(c);
    } else if (name == "Resolution") {
      for (const xmlNode* r = c->children; r; r = r->next) {
        if (XmlBaseName(r) == "Width") p->m_nWidth = IntOf(r);
        else if (XmlBaseName(r) == "Height") p->m_nHeight = IntOf(r);
      }
    } else if (name == "Quality") {
      p->m_nQuality = IntOf(c);
    } else if (name == "RateControl") {
      for (const xmlNode* r = c->children; r; r = r->next) {
        const std::string_view item = XmlBaseName(r);
        if (item == "FrameRateLimit") p->m_nFrameRateLimit = IntOf(r);
        else if (item == "EncodingInterval") p->m_nEncodingInterval = IntOf(r);
        else if (item == "BitrateLimit") p->m_nBitrateLimit = IntOf(r);
      }
    } else if (name == "H264" || name == "MPEG4") {
      // Both codecs share the GOP and codec profile fields; only the name of the profile element
      // differs. If both blocks occur, the later one wins.
      const std::string_view profileName = name == "H264" ? "H264Profile" : "Mpeg4Profile";
      for (const xmlNode* r = c->children; r; r = r->next) {
        if (XmlBaseName(r) == "GovLength") p->m_nGovLength = IntOf(r);
        else if (XmlBaseName(r) == profileName) p->m_bstrCodecProfile = XmlText(r);
      }
    } else if (name == "Multicast") {
      ParseMulticast(c, p);
    } else if (name == "SessionTimeout") {
      p->m_bstrSessionTimeout = XmlText(c);
    }
  }
}

// The text of each child named `name` (the last one wins) into out.
void LastChildText(const xmlNode* node, std::string_view name, std::string* out) {
  for (const xmlNode* c = node->children; c; c = c->next)
    if (XmlBaseName(c) == name) *out = XmlText(c);
}

// A bound that is missing keeps the caller's value, so callers preset both.
void IntRange(const xmlNode* node, int* min, int* max) {
  for (const xmlNode* c = node->children; c; c = c->next) {
    if (XmlBaseName(c) == "Min") *min = IntOf(c);
    else if (XmlBaseName(c) == "Max") *max = IntOf(c);
  }
}

// Stores the minimum at index 0 and the maximum at index 1, the order PercentOfValue and
// ValueOfPercent rely on.
void FloatRange(const xmlNode* node, float pair[2]) {
  for (const xmlNode* c = node->children; c; c = c->next) {
    if (XmlBaseName(c) == "Min") pair[0] = FloatOf(c);
    else if (XmlBaseName(c) == "Max") pair[1] = FloatOf(c);
  }
}

std::string TokenRequest(const char* operation, const char* token) {
  XmlDoc doc;
  xmlNode* op = BuildEnvelope(doc, operation, kNsImaging);
  XmlAppendTextElement(doc, op, "VideoSourceToken", token ? token : "");
  return doc.Serialize();
}

}  // namespace

// Elements may come in any order, unknown ones are passed over, and a missing block leaves its
// fields as they were. The PTZ node token is read only if withPtz is set.
void ParseProfileNode(const xmlNode* node, COnvifProfile* p, bool withPtz) {
  p->m_bstrToken = XmlGetTokenAttribute(node);
  for (const xmlNode* c = node->children; c; c = c->next) {
    std::string_view name = XmlBaseName(c);
    if (name == "Name") p->m_bstrName = XmlText(c);
    else if (name == "VideoSourceConfiguration") LastChildText(c, "SourceToken", &p->m_bstrSourceToken);
    else if (name == "VideoEncoderConfiguration") ParseVideoEncoderConfiguration(c, p);
    else if (name == "AudioEncoderConfiguration") LastChildText(c, "Encoding", &p->m_bstrAudioEncoding);
    else if (name == "PTZConfiguration" && withPtz) LastChildText(c, "NodeToken", &p->m_bstrPTZNodeToken);
  }
}

void ParseVideoEncoderOptions(const xmlNode* node, CEncoderOptions* o) {
  if (!node || !o) return;
  // Sizes are gathered apart and replace the old list at the end. A second block for the same
  // codec therefore does not double the list, whereas ranges it lacks keep their earlier values.
  std::vector<CEncoderOptions::Resolution> found;
  for (const xmlNode* c = node->children; c; c = c->next) {
    const std::string_view name = XmlBaseName(c);
    if (name == "ResolutionsAvailable") {
      CEncoderOptions::Resolution r;
      for (const xmlNode* d = c->children; d; d = d->next) {
        if (XmlBaseName(d) == "Width") r.width = IntOf(d);
        else if (XmlBaseName(d) == "Height") r.height = IntOf(d);
      }
      found.push_back(r);
    } else if (name == "GovLengthRange") {
      IntRange(c, &o->gopMin, &o->gopMax);
    } else if (name == "FrameRateRange") {
      IntRange(c, &o->frameRateMin, &o->frameRateMax);
    } else if (name == "BitrateRange") {
      IntRange(c, &o->bitrateMin, &o->bitrateMax);
    }
  }
  o->resolutions = std::move(found);
}

std::string BuildGetProfilesRequest() {
  XmlDoc doc;
  BuildEnvelope(doc, "GetProfiles", kNsMedia);
  return doc.Serialize();
}

std::string BuildGetStreamUriRequest(const char* profileToken, const char* protocol) {
  XmlDoc doc;
  xmlNode* op = BuildEnvelope(doc, "GetStreamUri", kNsMedia);
  xmlNode* setup = XmlAppendTextElement(doc, op, "StreamSetup", nullptr);
  // Stream and Transport belong to the schema namespace and declare it themselves; Protocol
  // inherits it from Transport.
  XmlAppendTextElement(doc, setup, "Stream", "RTP-Unicast", "xmlns", kNsSchema);
  xmlNode* transport = XmlAppendTextElement(doc, setup, "Transport", nullptr, "xmlns", kNsSchema);
  XmlAppendTextElement(doc, transport, "Protocol", protocol ? protocol : "");
  XmlAppendTextElement(doc, op, "ProfileToken", profileToken ? profileToken : "");
  return doc.Serialize();
}

// The encoding is appended as a string because its length is up to the device. The buffer only has
// to hold fixed words and three numbers.
std::string FormatProfileSettings(const COnvifProfile& p) {
  char head[160];
  std::snprintf(head, sizeof head, "Video dimension=%dx%d\r\nFrame rate=%d\r\nCompression format=", p.m_nWidth,
                p.m_nHeight, p.m_nFrameRateLimit);
  return std::string(head) + p.m_bstrEncoding + "\r\nQuality level=" + std::to_string(p.m_nQuality) + "\r\n";
}

// Appends to the list and leaves the entries already in it alone.
void ParseGetProfilesResponse(std::string_view reply, ProfileList* list) {
  if (!list) return;
  XmlDoc doc = XmlDoc::Load(reply);
  for (const xmlNode* n = XmlFindNode(doc, "Envelope/Body/GetProfilesResponse"); n; n = n->next) {
    // White space between elements forms text nodes, and each would otherwise become an empty
    // profile.
    if (n->type != XML_ELEMENT_NODE) continue;
    auto p = std::make_unique<COnvifProfile>();
    ParseProfileNode(n, p.get());
    // The text is built from the parsed fields, so it has to follow ParseProfileNode.
    p->m_pszSettings = FormatProfileSettings(*p);
    list->push_back(std::move(p));
  }
}

std::string ParseGetStreamUriResponse(std::string_view reply) {
  XmlDoc doc = XmlDoc::Load(reply);
  const xmlNode* uri = XmlFindSibling(XmlFindNode(doc, "Envelope/Body/GetStreamUriResponse/MediaUri"), "Uri");
  return uri ? XmlText(uri) : std::string();
}

std::string RewriteStreamUri(std::string_view uri, std::string_view connIP) {
  size_t slashes = uri.find("//");
  if (slashes == std::string_view::npos || connIP.empty()) return {};
  std::string_view rest = uri.substr(slashes + 2);
  size_t slash = rest.find('/');
  // Without a slash the count is npos and the whole rest is the authority; the result then ends in
  // a bare "/".
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  // The login goes before the port is looked for, since the colon in "u:p@cam" would otherwise
  // pass for a port separator. The last "@" counts, so a password may contain one.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string out = "rtsp://" + std::string(connIP);
  // "[v6]:port" keeps its port too.
  size_t colon = authority.rfind(':');
  // A "]" after the last colon means that the colon is part of a bare IPv6 address: "[::1]" has no
  // port, "[::1]:554" has 554.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    int port = platform::LeadingInt(std::string(authority.substr(colon + 1)).c_str());
    out += ":" + std::to_string(port);
  }
  out += "/";
  out.append(path);
  return out;
}

std::string BuildGetImagingOptionsRequest(const char* token) { return TokenRequest("GetOptions", token); }
std::string BuildGetImagingSettingsRequest(const char* token) { return TokenRequest("GetImagingSettings", token); }

// Sends just the values whose mask bit is set, as whole numbers. With a null pointer or an empty
// mask the ImagingSettings element is still there but has no children.
std::string BuildSetImagingSettingsRequest(const char* token, const _tagImagingSettings* s) {
  XmlDoc doc;
  xmlNode* op = BuildEnvelope(doc, "SetImagingSettings", kNsImaging);
  XmlAppendTextElement(doc, op, "VideoSourceToken", token ? token : "");
  xmlNode* settings = XmlAppendTextElement(doc, op, "ImagingSettings", nullptr);
  if (s) {
    struct Item {
      uint32_t bit;
      const char* name;
      float value;
    } items[] = {{IMAGING_BRIGHTNESS, "Brightness", s->brightness},
                 {IMAGING_SATURATION, "ColorSaturation", s->saturation},
                 {IMAGING_CONTRAST, "Contrast", s->contrast},
                 {IMAGING_SHARPNESS, "Sharpness", s->sharpness}};
    for (const Item& i : items) {
      if (!(s->mask & i.bit)) continue;
      XmlAppendIntElement(doc, settings, i.name, platform::TruncToInt(i.value), "xmlns", kNsSchema);
    }
  }
  return doc.Serialize();
}

void ParseGetImagingOptionsResponse(std::string_view reply, CImagingRanges* ranges) {
  if (!ranges) return;
  // Clearing the mask first means an unreadable reply leaves no control marked as present. The
  // ranges themselves are not cleared, so a range counts only if its bit is set.
  ranges->mask = 0;
  XmlDoc doc = XmlDoc::Load(reply);
  for (const xmlNode* n = XmlFindNode(doc, "Envelope/Body/GetOptionsResponse/ImagingOptions"); n; n = n->next) {
    std::string_view name = XmlBaseName(n);
    if (name == "Brightness") ranges->mask |= IMAGING_BRIGHTNESS, FloatRange(n, ranges->brightness);
    else if (name == "ColorSaturation") ranges->mask |= IMAGING_SATURATION, FloatRange(n, ranges->saturation);
    else if (name == "Contrast") ranges->mask |= IMAGING_CONTRAST, FloatRange(n, ranges->contrast);
    else if (name == "Sharpness") ranges->mask |= IMAGING_SHARPNESS, FloatRange(n, ranges->sharpness);
  }
}

void ParseGetImagingSettingsResponse(std::string_view reply, _tagImagingSettings* s) {
  if (!s) return;
  // As with the ranges, a value is valid only if its bit is set. The bits are those
  // BuildSetImagingSettingsRequest tests.
  s->mask = 0;
  XmlDoc doc = XmlDoc::Load(reply);
  for (const xmlNode* n = XmlFindNode(doc, "Envelope/Body/GetImagingSettingsResponse/ImagingSettings"); n;
       n = n->next) {
    std::string_view name = XmlBaseName(n);
    if (name == "Brightness") s->mask |= IMAGING_BRIGHTNESS, s->brightness = FloatOf(n);
    else if (name == "ColorSaturation") s->mask |= IMAGING_SATURATION, s->saturation = FloatOf(n);
    else if (name == "Contrast") s->mask |= IMAGING_CONTRAST, s->contrast = FloatOf(n);
    else if (name == "Sharpness") s->mask |= IMAGING_SHARPNESS, s->sharpness = FloatOf(n);
  }
}

// Places a device value on a 0 to 100 scale. In the range -100 to 100 the step is 2, so the value
// 50 gives (50 + 100) / 2 = 75.
int PercentOfValue(float value, const float range[2]) {
  const double step = (static_cast<double>(range[1]) - range[0]) * 0.01;
  // Written as a negation so that NaN is caught along with an empty or reversed range, before the
  // division.
  if (!(step > 0)) return 0;
  // A hair above the exact quotient, so 150 / 1.5 reads 100 however the step rounds.
  double p = std::trunc((static_cast<double>(value) - range[0]) / step + 1e-7);
  // Values below the minimum end here, and so does NaN, which must not reach the cast to int.
  if (!(p >= 0)) return 0;
  return p > 100 ? 100 : static_cast<int>(p);
}

// The reverse of PercentOfValue: 75 percent of -100 to 100 is 75 * 2 - 100 = 50. An empty or
// reversed range gives its first bound.
float ValueOfPercent(int percent, const float range[2]) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  const double step = (static_cast<double>(range[1]) - range[0]) * 0.01;
  return static_cast<float>(percent * (step > 0 ? step : 0.0) + range[0]);
}


// ---- the encoder-configuration build ----

namespace {

struct EncodingName {
  std::string_view onvif, name;
};
// One table serves both directions, so a new codec needs a single row here. FormatCodecList and
// FormatCapabilityText spell the host names out themselves and must match it.
constexpr EncodingName kEncodingNames[] = {{"H264", "H.264"}, {"JPEG", "MJPEG"}, {"MPEG4", "MPEG4"}};

}  // namespace

std::string OnvifEncodingToName(std::string_view encoding) {
  for (const EncodingName& e : kEncodingNames)
    if (encoding == e.onvif) return std::string(e.name);
  // A name without a row passes through unchanged here and in NameToOnvifEncoding, so the device
  // gets back exactly what it sent.
  return std::string(encoding);
}

std::string NameToOnvifEncoding(std::string_view name) {
  for (const EncodingName& e : kEncodingNames)
    if (name == e.name) return std::string(e.onvif);
  return std::string(name);
}

// Gives lines such as "Compression format=H.264", "Video dimension=1280x720" and "Bitrate=2048".
// The encoding comes first and stays outside the fixed buffer, as its length is not bounded.
std::string FormatEncoderSettings(const COnvifProfile& p) {
  char tail[200];
  std::snprintf(tail, sizeof tail, "\r\nVideo dimension=%dx%d\r\nFrame rate=%d\r\nBitrate=%d\r\nGOP=%d\r\nQuality level=%d\r\n",
                p.m_nWidth, p.m_nHeight, p.m_nFrameRateLimit, p.m_nBitrateLimit, p.m_nGovLength, p.m_nQuality);
  return "Compression format=" + p.m_bstrEncoding + tail;
}

void ParseEncoderProfiles(std::string_view reply, ProfileList* list) {
  if (!list) return;
  // Conversion starts at the first new entry, so profiles already in the list are not touched.
  const size_t first = list->size();
  ParseGetProfilesResponse(reply, list);
  for (size_t i = first; i < list->size(); ++i) {
    COnvifProfile& p = *(*list)[i];
    // The name is converted before the text is built, because the text contains it. The new text
    // replaces the shorter one from ParseGetProfilesResponse.
    p.m_bstrEncoding = OnvifEncodingToName(p.m_bstrEncoding);
    p.m_pszSettings = FormatEncoderSettings(p);
  }
}

std::string BuildGetVideoEncoderConfigurationOptionsRequest(const char* configurationToken, const char* profileToken) {
  XmlDoc doc;
  xmlNode* op = BuildEnvelope(doc, "GetVideoEncoderConfigurationOptions", kNsMedia);
  XmlAppendTextElement(doc, op, "ConfigurationToken", configurationToken ? configurationToken : "", "xmlns", kNsMedia);
  XmlAppendTextElement(doc, op, "ProfileToken", profileToken ? profileToken : "", "xmlns", kNsMedia);
  return doc.Serialize();
}

// Returns false if the reply holds no options. The old options and the codec list are cleared
// before that is known, so limits from an earlier reply never remain.
bool ParseEncoderOptionsResponse(std::string_view reply, COnvifProfile* p) {
  if (!p) return false;
  p->m_H264Options = CEncoderOptions();
  p->m_JpegOptions = CEncoderOptions();
  p->m_Mpeg4Options = CEncoderOptions();
  p->m_szCodecList.clear();
  const XmlDoc doc = XmlDoc::Load(reply);
  const xmlNode* first = XmlFindNode(doc, "Envelope/Body/GetVideoEncoderConfigurationOptionsResponse/Options");
  if (!first) return false;
  CEncoderOptions* all[] = {&p->m_H264Options, &p->m_JpegOptions, &p->m_Mpeg4Options};
  auto codec = [p](const xmlNode* c) {
    const std::string_view name = XmlBaseName(c);
    if (name == "H264") ParseVideoEncoderOptions(c, &p->m_H264Options);
    else if (name == "JPEG") ParseVideoEncoderOptions(c, &p->m_JpegOptions);
    else if (name == "MPEG4") ParseVideoEncoderOptions(c, &p->m_Mpeg4Options);
  };
  for (const xmlNode* c = first; c; c = c->next) {
    const std::string_view name = XmlBaseName(c);
    if (name == "QualityRange") {
      int min = 0, max = 0;
      IntRange(c, &min, &max);
      // The range is given once for the whole reply, so it is copied to each codec.
      for (CEncoderOptions* o : all) o->qualityMin = min, o->qualityMax = max;
    } else if (name == "Extension") {
      // Codec blocks can also sit one level deeper, inside Extension. For a codec given in both
      // places the later block replaces the sizes.
      for (const xmlNode* e = c->children; e; e = e->next) codec(e);
    } else {
      codec(c);
    }
  }
  // Only now are the texts complete, since the quality range or an extension may come after the
  // codec blocks.
  for (CEncoderOptions* o : all) o->BuildOptionsText(true);
  p->m_szCodecList = FormatCodecList(*p);
  return true;
}

// A codec counts as offered if it has at least one resolution. Sizes for H.264 and JPEG but none
// for MPEG4 give "Compression format=H.264,MJPEG".
std::string FormatCodecList(const COnvifProfile& p) {
  const std::pair<const CEncoderOptions*, const char*> order[] = {
      {&p.m_H264Options, "H.264"}, {&p.m_JpegOptions, "MJPEG"}, {&p.m_Mpeg4Options, "MPEG4"}};
  std::string names;
  for (const auto& [options, name] : order) {
    if (options->resolutions.empty()) continue;
    if (!names.empty()) names += ",";
    names += name;
  }
  return "Compression format=" + names + "\r\n";
}

// The selector is a host name, not the ONVIF one. Whatever is neither "H.264" nor "MPEG4", null
// included, selects the JPEG options. The text is built anew from the current limits, which is why
// the profile is not const.
std::string FormatCapabilityText(COnvifProfile& p, const char* selector) {
  const std::string_view name = selector ? selector : "";
  CEncoderOptions& o = name == "H.264" ? p.m_H264Options : name == "MPEG4" ? p.m_Mpeg4Options : p.m_JpegOptions;
  o.BuildOptionsText(true);
  return o.optionsText;
}

// Sends the full configuration, not just what changed, so the profile must have been read from the
// device before its fields are edited.
std::string BuildSetVideoEncoderConfigurationRequest(const COnvifProfile& p) {
  XmlDoc doc;
  xmlNode* op = BuildEnvelope(doc, "SetVideoEncoderConfiguration", kNsMedia);
  // The "tt:" names below depend on this declaration; without it the document would use an unbound
  // prefix.
  XmlSetAttribute(doc.Root(), "xmlns:tt", kNsSchema);
  xmlNode* config = XmlAppendTextElement(doc, op, "tt:Configuration", nullptr, "token", p.m_bstrEncoderToken.c_str());
  XmlAppendTextElement(doc, config, "Name", p.m_bstrEncoderName.c_str());
  XmlAppendIntElement(doc, config, "UseCount", p.m_nUseCount);
  // ONVIF names pass through unchanged, so a profile from ParseGetProfilesResponse works here as
  // well as one from ParseEncoderProfiles.
  const std::string encoding = NameToOnvifEncoding(p.m_bstrEncoding);
  XmlAppendTextElement(doc, config, "Encoding", encoding.c_str());
  xmlNode* resolution = XmlAppendTextElement(doc, config, "tt:Resolution", nullptr);
  XmlAppendIntElement(doc, resolution, "Width", p.m_nWidth);
  XmlAppendIntElement(doc, resolution, "Height", p.m_nHeight);
  XmlAppendIntElement(doc, config, "Quality", p.m_nQuality);
  xmlNode* rate = XmlAppendTextElement(doc, config, "tt:RateControl", nullptr);
  XmlAppendIntElement(doc, rate, "FrameRateLimit", p.m_nFrameRateLimit);
  XmlAppendIntElement(doc, rate, "EncodingInterval", p.m_nEncodingInterval);
  XmlAppendIntElement(doc, rate, "BitrateLimit", p.m_nBitrateLimit);
  // JPEG has neither a GOP length nor a codec profile, so it gets no block of its own.
  if (encoding == "H264" || encoding == "MPEG4") {
    const bool h264 = encoding == "H264";
    xmlNode* codec = XmlAppendTextElement(doc, config, h264 ? "tt:H264" : "tt:MPEG4", nullptr);
    XmlAppendIntElement(doc, codec, "GovLength", p.m_nGovLength);
    XmlAppendTextElement(doc, codec, h264 ? "H264Profile" : "Mpeg4Profile", p.m_bstrCodecProfile.c_str());
  }
  // The block is written only if the device reported an address type, so no empty address is sent
  // to it.
  if (!p.m_bstrMulticastType.empty()) {
    xmlNode* multicast = XmlAppendTextElement(doc, config, "tt:Multicast", nullptr);
    xmlNode* address = XmlAppendTextElement(doc, multicast, "tt:Address", nullptr);
    XmlAppendTextElement(doc, address, "Type", p.m_bstrMulticastType.c_str());
    XmlAppendTextElement(doc, address, "IPv4Address", p.m_bstrMulticastIPv4.c_str());
    XmlAppendTextElement(doc, address, "IPv6Address", p.m_bstrMulticastIPv6.c_str());
    XmlAppendIntElement(doc, multicast, "Port", p.m_nMulticastPort);
    XmlAppendIntElement(doc, multicast, "TTL", p.m_nMulticastTTL);
    XmlAppendTextElement(doc, multicast, "AutoStart", p.m_bMulticastAutoStart ? "true" : "false");
  }
  // An empty text is not a valid duration, so the element is left out instead.
  if (!p.m_bstrSessionTimeout.empty()) XmlAppendTextElement(doc, config, "SessionTimeout", p.m_bstrSessionTimeout.c_str());
  // Asks the device to keep the configuration across a restart.
  XmlAppendTextElement(doc, op, "ForcePersistence", "true");
  return doc.Serialize();
}

}  // namespace onvif

// Rebuilds the text from the current fields, so it has to be called again after they change. Sizes
// are joined by commas, as in "Video dimension=1920x1080,1280x720", and the limits follow as
// ranges such as "Frame rate=1-25". Without resolutions the dimension list is empty.
void CEncoderOptions::BuildOptionsText(bool withBitrate) {
  std::string dimensions;
  for (const Resolution& r : resolutions) {
    if (!dimensions.empty()) dimensions += ",";
    dimensions += std::to_string(r.width) + "x" + std::to_string(r.height);
  }
  char bitrate[64] = "";
  // Without bitrate the buffer stays an empty string, and the line disappears from the text below.
  if (withBitrate) std::snprintf(bitrate, sizeof bitrate, "Bitrate=%d-%d\r\n", bitrateMin, bitrateMax);
  char tail[240];
  std::snprintf(tail, sizeof tail, "\r\nFrame rate=%d-%d\r\n%sQuality level=%d-%d\r\nGOP=%d-%d\r\n", frameRateMin,
                frameRateMax, bitrate, qualityMin, qualityMax, gopMin, gopMax);
  optionsText = "Video dimension=" + dimensions + tail;
}
