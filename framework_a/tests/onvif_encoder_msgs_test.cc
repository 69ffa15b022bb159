// The encoder-configuration messages: the profile record read whole, the options reply with its
// Extension, the texts the stream-profile interface shows, and SetVideoEncoderConfiguration built
// in the schema's child order.
#include <gtest/gtest.h>

#include <string>

#include "framework_a/onvif_media_msgs.h"
#include "framework_a/onvif_xml.h"

namespace {

// Checks the encoder-configuration parsers and builders on strings alone, with no device involved.
// Reply fragments are wrapped by Envelope, which declares the trt and tt prefixes they use and
// inserts them unescaped. Parsing a profile or an options reply fills a COnvifProfile, including
// the ready-made texts for display, and FormatCapabilityText picks one of those texts by codec
// name. The same record is then the input of the set request, whose element tree is reduced to a
// line of names so that the order of children can be compared.
std::string Envelope(const std::string& body) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
         "<s:Body>" + body + "</s:Body></s:Envelope>";
}

// The numbers differ from one another, so a value stored in the wrong field shows up. The address
// has no IPv6 element, and the quality is a fraction, which the settings text shows as a whole
// number.
const char kProfile[] =
    "<trt:GetProfilesResponse><trt:Profiles token=\"P1\"><tt:Name>Main</tt:Name>"
    "<tt:VideoEncoderConfiguration token=\"VEC1\"><tt:Name>Encoder 1</tt:Name><tt:UseCount>3</tt:UseCount>"
    "<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>"
    "</tt:Resolution><tt:Quality>4.5</tt:Quality><tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit>"
    "<tt:EncodingInterval>2</tt:EncodingInterval><tt:BitrateLimit>4096</tt:BitrateLimit></tt:RateControl>"
    "<tt:H264><tt:GovLength>50</tt:GovLength><tt:H264Profile>High</tt:H264Profile></tt:H264>"
    "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>239.1.2.3</tt:IPv4Address></tt:Address>"
    "<tt:Port>5000</tt:Port><tt:TTL>4</tt:TTL><tt:AutoStart>true</tt:AutoStart></tt:Multicast>"
    "<tt:SessionTimeout>PT60S</tt:SessionTimeout></tt:VideoEncoderConfiguration></trt:Profiles>"
    "</trt:GetProfilesResponse>";

TEST(EncoderMessages, ProfileReadWholeWithNamedEncodingAndSettingsText) {
  ProfileList list;
  onvif::ParseEncoderProfiles(Envelope(kProfile), &list);
  ASSERT_EQ(list.size(), 1u);
  // Refers to an entry owned by list, so it must not be used after list is gone or changed.
  const COnvifProfile& p = *list[0];
  EXPECT_EQ(p.m_bstrEncoderToken, "VEC1");
  EXPECT_EQ(p.m_bstrEncoderName, "Encoder 1");
  EXPECT_EQ(p.m_nUseCount, 3);
  // The record holds the display name and not the H264 of the reply; the set request has to
  // translate it back.
  EXPECT_EQ(p.m_bstrEncoding, "H.264");
  EXPECT_EQ(p.m_nEncodingInterval, 2);
  EXPECT_EQ(p.m_nBitrateLimit, 4096);
  EXPECT_EQ(p.m_nGovLength, 50);
  EXPECT_EQ(p.m_bstrCodecProfile, "High");
  EXPECT_EQ(p.m_bstrMulticastType, "IPv4");
  EXPECT_EQ(p.m_bstrMulticastIPv4, "239.1.2.3");
  // The reply has no IPv6 address, and the field then compares equal to an empty string.
  EXPECT_EQ(p.m_bstrMulticastIPv6, "");
  EXPECT_EQ(p.m_nMulticastPort, 5000);
  EXPECT_EQ(p.m_nMulticastTTL, 4);
  EXPECT_EQ(p.m_bMulticastAutoStart, 1);
  EXPECT_EQ(p.m_bstrSessionTimeout, "PT60S");
  // Built while the reply is parsed, from the same fields as above. The quality of 4.5 appears as
  // 4.
  EXPECT_EQ(p.m_pszSettings,
            "Compression format=H.264\r\nVideo dimension=1920x1080\r\nFrame rate=25\r\nBitrate=4096\r\nGOP=50\r\n"
            "Quality level=4\r\n");
}

// The two functions must be inverses for these three names. A codec read from the camera, shown to
// the user and sent back then arrives under its original name.
TEST(EncoderMessages, EncodingNamesBothWays) {
  struct Case {
    const char* onvif;
    const char* name;
  } cases[] = {{"H264", "H.264"}, {"JPEG", "MJPEG"}, {"MPEG4", "MPEG4"}};
  for (const Case& c : cases) {
    EXPECT_EQ(onvif::OnvifEncodingToName(c.onvif), c.name);
    EXPECT_EQ(onvif::NameToOnvifEncoding(c.name), c.onvif);
  }
  // Exact and case-sensitive; anything else passes unchanged.
  for (const char* other : {"h264", "H265", "", "h.264", "mjpeg"}) {
    // Names outside the table pass through in both directions, so a codec such as H265 can be sent
    // back to the camera just as it was reported.
    EXPECT_EQ(onvif::OnvifEncodingToName(other), other);
    EXPECT_EQ(onvif::NameToOnvifEncoding(other), other);
  }
}

const char kOptions[] =
    "<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options>"
    "<tt:QualityRange><tt:Min>1</tt:Min><tt:Max>10</tt:Max></tt:QualityRange>"
    "<tt:JPEG><tt:ResolutionsAvailable><tt:Width>640</tt:Width><tt:Height>480</tt:Height></tt:ResolutionsAvailable>"
    "<tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>15</tt:Max></tt:FrameRateRange></tt:JPEG>"
    "<tt:H264><tt:ResolutionsAvailable><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:ResolutionsAvailable>"
    "<tt:ResolutionsAvailable><tt:Width>1280</tt:Width><tt:Height>720</tt:Height></tt:ResolutionsAvailable>"
    "<tt:GovLengthRange><tt:Min>1</tt:Min><tt:Max>150</tt:Max></tt:GovLengthRange>"
    "<tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>30</tt:Max></tt:FrameRateRange></tt:H264>"
    "<tt:Extension><tt:H264><tt:ResolutionsAvailable><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>"
    "</tt:ResolutionsAvailable><tt:GovLengthRange><tt:Min>1</tt:Min><tt:Max>150</tt:Max></tt:GovLengthRange>"
    "<tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>30</tt:Max></tt:FrameRateRange>"
    "<tt:BitrateRange><tt:Min>64</tt:Min><tt:Max>8192</tt:Max></tt:BitrateRange></tt:H264></tt:Extension>"
    "</trt:Options></trt:GetVideoEncoderConfigurationOptionsResponse>";

// The first H264 element offers 1920x1080 and 1280x720, while the one below Extension offers
// 1920x1080 alone. The expected text has just that one, so the later list replaces the earlier one
// and is not added to it. The quality range 1-10 stands outside the codec elements and shows up in
// each codec's text.
TEST(EncoderMessages, OptionsWithExtensionGiveCodecListAndOptionsTexts) {
  COnvifProfile p;
  ASSERT_TRUE(onvif::ParseEncoderOptionsResponse(Envelope(kOptions), &p));
  // No MPEG-4 resolutions: MPEG4 is not listed.
  EXPECT_EQ(p.m_szCodecList, "Compression format=H.264,MJPEG\r\n");
  // The Extension's H264 is read into the same record: its resolutions and its bitrate pair.
  EXPECT_EQ(p.m_H264Options.optionsText,
            "Video dimension=1920x1080\r\nFrame rate=1-30\r\nBitrate=64-8192\r\nQuality level=1-10\r\nGOP=1-150\r\n");
  // JPEG carries no GOP and no bitrate range.
  EXPECT_EQ(p.m_JpegOptions.optionsText,
            "Video dimension=640x480\r\nFrame rate=1-15\r\nBitrate=0-0\r\nQuality level=1-10\r\nGOP=0-0\r\n");
  struct Case {
    const char* selector;
    // Points into p, so p must stay alive and in place while the table is used.
    const CEncoderOptions* options;
  } cases[] = {{"H.264", &p.m_H264Options}, {"MPEG4", &p.m_Mpeg4Options}, {"MJPEG", &p.m_JpegOptions},
               {"h.264", &p.m_JpegOptions}, {"", &p.m_JpegOptions},      {nullptr, &p.m_JpegOptions}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector ? c.selector : "null");
    // "H.264" and "MPEG4" have to match exactly. A wrong case, an empty selector and a null one
    // all end at the JPEG options instead of an error.
    EXPECT_EQ(onvif::FormatCapabilityText(p, c.selector), c.options->optionsText);
  }
  // The reply has no MPEG-4 element, so its own ranges are zero and its dimension is empty, yet
  // the shared quality range is filled in.
  EXPECT_EQ(onvif::FormatCapabilityText(p, "MPEG4"),
            "Video dimension=\r\nFrame rate=0-0\r\nBitrate=0-0\r\nQuality level=1-10\r\nGOP=0-0\r\n");
}

TEST(EncoderMessages, BadOptionsRepliesLeaveNoOptions) {
  // 5000 entries with a width but no height. They must be read without failing, and an entry
  // lacking its height still counts as a resolution, so MPEG4 is listed.
  const std::string many = [] {
    std::string r;
    for (int i = 0; i < 5000; ++i) r += "<tt:ResolutionsAvailable><tt:Width>1</tt:Width></tt:ResolutionsAvailable>";
    return r;
  }();
  struct Case {
    const char* name;
    std::string reply;
    // The return value tells whether an options element was read, not whether it was useful. A
    // reply with a quality minimum of "x" and no codecs is still read.
    bool read;
    // An empty string means that nothing was read; "Compression format=" with no names means that
    // a reply was read and offered no codec.
    const char* codecList;
  } cases[] = {
      {"empty", "", false, ""},
      {"truncated", Envelope(kOptions).substr(0, 300), false, ""},
      {"not xml", "HTTP/1.1 200 OK", false, ""},
      {"fault", Envelope("<s:Fault><s:Code><s:Value>s:Sender</s:Value></s:Code></s:Fault>"), false, ""},
      {"doctype", "<!DOCTYPE x [<!ENTITY e \"e\">]>" + Envelope(kOptions), false, ""},
      {"no codecs", Envelope("<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options><tt:QualityRange>"
                             "<tt:Min>x</tt:Min></tt:QualityRange></trt:Options>"
                             "</trt:GetVideoEncoderConfigurationOptionsResponse>"),
       true, "Compression format=\r\n"},
      {"many resolutions", Envelope("<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options><tt:MPEG4>" + many +
                                    "</tt:MPEG4></trt:Options></trt:GetVideoEncoderConfigurationOptionsResponse>"),
       true, "Compression format=MPEG4\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    COnvifProfile p;
    // Old contents are planted in the record first. They have to be gone afterwards even when the
    // function returns false, so a failed read cannot leave the options of an earlier reply in
    // place.
    p.m_szCodecList = "stale";
    p.m_H264Options.resolutions.push_back({1, 1});
    EXPECT_EQ(onvif::ParseEncoderOptionsResponse(c.reply, &p), c.read);
    EXPECT_EQ(p.m_szCodecList, c.codecList);
    EXPECT_TRUE(p.m_H264Options.resolutions.empty());
  }
  // The reply is a good one here, so the null record alone is the reason for the refusal.
  EXPECT_FALSE(onvif::ParseEncoderOptionsResponse(Envelope(kOptions), nullptr));
}

TEST(EncoderMessages, OptionsRequestNamesConfigurationThenProfile) {
  // The token contains angle brackets to check the escaping: it must arrive as VEC&lt;1&gt; and
  // not break the markup.
  const std::string r = onvif::BuildGetVideoEncoderConfigurationOptionsRequest("VEC<1>", "P1");
  const std::string ns = "xmlns=\"http://www.onvif.org/ver10/media/wsdl\"";
  const size_t configuration = r.find("<ConfigurationToken " + ns + ">VEC&lt;1&gt;</ConfigurationToken>");
  const size_t profile = r.find("<ProfileToken " + ns + ">P1</ProfileToken>");
  ASSERT_NE(configuration, std::string::npos) << r;
  ASSERT_NE(profile, std::string::npos) << r;
  // Same sequence as the schema: configuration token first, profile token second.
  EXPECT_LT(configuration, profile);
  EXPECT_NE(r.find("<GetVideoEncoderConfigurationOptions " + ns + ">"), std::string::npos);
}

// The element names as written (prefix included) of the children in document order, nested ones in
// brackets.
std::string Shape(const xmlNode* n) {
  std::string out;
  // A null node gives an empty string. For <tt:A><B>1</B></tt:A> below n the result is "tt:A[B]".
  for (const xmlNode* c = n ? n->children : nullptr; c; c = c->next) {
    // The text inside an element is a child node too. Skipping it leaves a leaf with an empty
    // inner shape, and so without brackets.
    if (c->type != XML_ELEMENT_NODE) continue;
    if (!out.empty()) out += ' ';
    // Elements in a default namespace have no prefix and appear as the bare name, so the shape
    // also tells which elements were written with tt:.
    if (c->ns && c->ns->prefix) out += std::string(reinterpret_cast<const char*>(c->ns->prefix)) + ":";
    out += reinterpret_cast<const char*>(c->name);
    const std::string inner = Shape(c);
    if (!inner.empty()) out += "[" + inner + "]";
  }
  return out;
}

TEST(EncoderMessages, SetRequestKeepsTheChildOrder) {
  ProfileList list;
  onvif::ParseEncoderProfiles(Envelope(kProfile), &list);
  ASSERT_EQ(list.size(), 1u);
  // A copy, so the cases can change its fields while the parsed list stays as it was.
  COnvifProfile p = *list[0];
  // Three fields steer the shape. The encoding chooses the codec element, and JPEG or an unknown
  // codec gets none; an empty multicast type leaves out the whole Multicast element; an empty
  // timeout leaves out SessionTimeout. The remaining fields come from kProfile in every case.
  struct Case {
    const char* name;
    const char* encoding;
    const char* multicastType;
    const char* timeout;
    const char* shape;
  } cases[] = {
      {"h264 with multicast", "H.264", "IPv4", "PT60S",
       "tt:Configuration[Name UseCount Encoding tt:Resolution[Width Height] Quality "
       "tt:RateControl[FrameRateLimit EncodingInterval BitrateLimit] tt:H264[GovLength H264Profile] "
       "tt:Multicast[tt:Address[Type IPv4Address IPv6Address] Port TTL AutoStart] SessionTimeout] ForcePersistence"},
      {"mpeg4", "MPEG4", "", "",
       "tt:Configuration[Name UseCount Encoding tt:Resolution[Width Height] Quality "
       "tt:RateControl[FrameRateLimit EncodingInterval BitrateLimit] tt:MPEG4[GovLength Mpeg4Profile]] "
       "ForcePersistence"},
      {"mjpeg", "MJPEG", "", "PT5S",
       "tt:Configuration[Name UseCount Encoding tt:Resolution[Width Height] Quality "
       "tt:RateControl[FrameRateLimit EncodingInterval BitrateLimit] SessionTimeout] ForcePersistence"},
      {"camera's own", "H265", "", "",
       "tt:Configuration[Name UseCount Encoding tt:Resolution[Width Height] Quality "
       "tt:RateControl[FrameRateLimit EncodingInterval BitrateLimit]] ForcePersistence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.m_bstrEncoding = c.encoding;
    p.m_bstrMulticastType = c.multicastType;
    p.m_bstrSessionTimeout = c.timeout;
    const std::string text = onvif::BuildSetVideoEncoderConfigurationRequest(p);
    const onvif::XmlDoc doc = onvif::XmlDoc::Load(text);
    // The request has to parse as XML before its shape can mean anything; the text is printed when
    // it does not.
    ASSERT_FALSE(doc.Empty()) << text;
    // The path stops at Body, but the node that comes back is the operation element inside it, as
    // the name check below confirms.
    const xmlNode* op = onvif::XmlFindNode(doc, "Envelope/Body");
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(onvif::XmlBaseName(op), "SetVideoEncoderConfiguration");
    EXPECT_EQ(Shape(op), c.shape);
    EXPECT_NE(text.find("<ForcePersistence>true</ForcePersistence>"), std::string::npos);
    EXPECT_NE(text.find("xmlns:tt=\"http://www.onvif.org/ver10/schema\""), std::string::npos);
    EXPECT_NE(text.find("<tt:Configuration token=\"VEC1\">"), std::string::npos);
  }
  // The loop leaves p with the values of its last case, H265 and no multicast, so both are set
  // again for the checks on the written values.
  p.m_bstrEncoding = "H.264";
  p.m_bstrMulticastType = "IPv4";
  const std::string text = onvif::BuildSetVideoEncoderConfigurationRequest(p);
  // The record's "H.264" is turned back into the schema's name on the way out.
  EXPECT_NE(text.find("<Encoding>H264</Encoding>"), std::string::npos);
  EXPECT_NE(text.find("<IPv6Address/>"), std::string::npos) << "an empty field is written empty";
  // The flag is kept as the number 1 and written as the word the schema uses.
  EXPECT_NE(text.find("<AutoStart>true</AutoStart>"), std::string::npos);
  EXPECT_NE(text.find("<BitrateLimit>4096</BitrateLimit>"), std::string::npos);
}

}  // namespace
