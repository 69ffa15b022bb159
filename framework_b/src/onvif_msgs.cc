/*
 * Reads ONVIF replies into a COnvifProfile and recognises discovery replies. One parser fills the
 * profile and its settings text, the other the option blocks of its three codecs. The profile
 * parser resets the whole record, so it has to run before the options parser or the options are
 * lost.
 */
#include "framework_b/onvif_msgs.h"

#include <cstdio>

#include "framework_a/onvif_xml.h"
#include "platform/ini_file.h"

namespace fwb {
namespace {

// libxml2 keeps the white space between tags as text nodes, which are skipped here. Null comes
// back when no element is left.
const xmlNode* FirstElement(const xmlNode* n) {
  while (n && n->type != XML_ELEMENT_NODE) n = n->next;
  return n;
}

}  // namespace

// Returns 1 only if the reply holds a profile element; on 0 a non-null profile has already been
// reset to its defaults.
int ParseGetProfileResponse(std::string_view reply, COnvifProfile* profile) {
  if (!profile) return 0;
  static_cast<COnvifProfile&>(*profile) = COnvifProfile();
  const onvif::XmlDoc doc = onvif::XmlDoc::Load(reply);
  const xmlNode* node = FirstElement(onvif::XmlFindNode(doc, "Envelope/Body/GetProfileResponse"));
  if (!node) return 0;
  onvif::ParseProfileNode(node, profile, false);
  char text[200];
  std::snprintf(text, sizeof text, "\r\nResolution=%dx%d\r\nFrameRateLimit=%d\r\nQuality=%d\r\n", profile->m_nWidth,
                profile->m_nHeight, profile->m_nFrameRateLimit, profile->m_nQuality);
  // The encoding name is joined outside the fixed buffer, which holds only numbers, so its length
  // does not matter. A result starts like "Codec=H264", then "Resolution=1920x1080" on the next
  // line.
  profile->m_pszSettings = "Codec=" + profile->m_bstrEncoding + text;
  return 1;
}

// Adds to the profile without resetting it. Elements may come in any order, as the option texts
// are built only after the loop.
void ParseGetVideoEncoderConfigurationOptionsResponse(std::string_view reply, COnvifProfile* profile) {
  if (!profile) return;
  CEncoderOptions* blocks[3] = {&profile->m_JpegOptions, &profile->m_Mpeg4Options, &profile->m_H264Options};
  const onvif::XmlDoc doc = onvif::XmlDoc::Load(reply);
  for (const xmlNode* c = onvif::XmlFindNode(doc, "Envelope/Body/GetVideoEncoderConfigurationOptionsResponse/Options");
       c; c = c->next) {
    const std::string_view name = onvif::XmlBaseName(c);
    if (name == "QualityRange") {
      // The quality range stands beside the codec elements, not inside them, so it is copied to
      // all three blocks.
      for (const xmlNode* r = c->children; r; r = r->next) {
        const int value = platform::LeadingInt(onvif::XmlText(r).c_str());
        for (CEncoderOptions* b : blocks) {
          if (onvif::XmlBaseName(r) == "Min") b->qualityMin = value;
          else if (onvif::XmlBaseName(r) == "Max") b->qualityMax = value;
        }
      }
    } else if (name == "JPEG") {
      onvif::ParseVideoEncoderOptions(c, &profile->m_JpegOptions);
    } else if (name == "MPEG4") {
      onvif::ParseVideoEncoderOptions(c, &profile->m_Mpeg4Options);
    } else if (name == "H264") {
      onvif::ParseVideoEncoderOptions(c, &profile->m_H264Options);
    }
  }
  for (CEncoderOptions* b : blocks) b->BuildOptionsText();
}

// A plain, case-sensitive text search, so a datagram cut short by a small receive buffer is still
// recognised.
bool IsProbeMatchesReply(std::string_view datagram) {
  return datagram.find("ProbeMatches") != std::string_view::npos;
}

}  // namespace fwb
