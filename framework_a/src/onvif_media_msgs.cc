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

void ParseVideoEncoderConfiguration(const xmlNode* node, COnvifProfile* p) {
  p->m_bstrEncoderToken = XmlGetTokenAttribute(node);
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
      p->m_nQuality = IntOf(c);
    } else if (name == "RateControl") {
      for (const xmlNode* r = c->children; r; r = r->next)
        if (XmlBaseName(r) == "FrameRateLimit") p->m_nFrameRateLimit = IntOf(r);
    }
  }
}

// The text of each child named `name` (the last one wins) into out.
void LastChildText(const xmlNode* node, std::string_view name, std::string* out) {
  for (const xmlNode* c = node->children; c; c = c->next)
    if (XmlBaseName(c) == name) *out = XmlText(c);
}

void IntRange(const xmlNode* node, int* min, int* max) {
  for (const xmlNode* c = node->children; c; c = c->next) {
    if (XmlBaseName(c) == "Min") *min = IntOf(c);
    else if (XmlBaseName(c) == "Max") *max = IntOf(c);
  }
}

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
  XmlAppendTextElement(doc, setup, "Stream", "RTP-Unicast", "xmlns", kNsSchema);
  xmlNode* transport = XmlAppendTextElement(doc, setup, "Transport", nullptr, "xmlns", kNsSchema);
  XmlAppendTextElement(doc, transport, "Protocol", protocol ? protocol : "");
  XmlAppendTextElement(doc, op, "ProfileToken", profileToken ? profileToken : "");
  return doc.Serialize();
}

std::string FormatProfileSettings(const COnvifProfile& p) {
  char head[160];
  std::snprintf(head, sizeof head, "Video dimension=%dx%d\r\nFrame rate=%d\r\nCompression format=", p.m_nWidth,
                p.m_nHeight, p.m_nFrameRateLimit);
  return std::string(head) + p.m_bstrEncoding + "\r\nQuality level=" + std::to_string(p.m_nQuality) + "\r\n";
}

void ParseGetProfilesResponse(std::string_view reply, ProfileList* list) {
  if (!list) return;
  XmlDoc doc = XmlDoc::Load(reply);
  for (const xmlNode* n = XmlFindNode(doc, "Envelope/Body/GetProfilesResponse"); n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    auto p = std::make_unique<COnvifProfile>();
    ParseProfileNode(n, p.get());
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
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string out = "rtsp://" + std::string(connIP);
  // "[v6]:port" keeps its port too.
  size_t colon = authority.rfind(':');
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

int PercentOfValue(float value, const float range[2]) {
  const double step = (static_cast<double>(range[1]) - range[0]) * 0.01;
  if (!(step > 0)) return 0;
  // A hair above the exact quotient, so 150 / 1.5 reads 100 however the step rounds.
  double p = std::trunc((static_cast<double>(value) - range[0]) / step + 1e-7);
  if (!(p >= 0)) return 0;
  return p > 100 ? 100 : static_cast<int>(p);
}

float ValueOfPercent(int percent, const float range[2]) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  const double step = (static_cast<double>(range[1]) - range[0]) * 0.01;
  return static_cast<float>(percent * (step > 0 ? step : 0.0) + range[0]);
}

}  // namespace onvif

void CEncoderOptions::BuildOptionsText() {
  std::string dimensions;
  for (const Resolution& r : resolutions) {
    if (!dimensions.empty()) dimensions += ",";
    dimensions += std::to_string(r.width) + "x" + std::to_string(r.height);
  }
  char tail[200];
  std::snprintf(tail, sizeof tail, "\r\nFrame rate=%d-%d\r\nQuality level=%d-%d\r\nGOP=%d-%d\r\n", frameRateMin,
                frameRateMax, qualityMin, qualityMax, gopMin, gopMax);
  optionsText = "Video dimension=" + dimensions + tail;
}
