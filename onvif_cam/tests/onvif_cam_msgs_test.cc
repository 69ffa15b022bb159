// onvif_cam's messages: number texts, the readable SOAP Fault, GetServices and capability flags,
// media2 requests, the profile parsers and their settings texts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "onvif_cam_msgs.h"

namespace onvifcam {
namespace {

// Wraps a body in a SOAP 1.2 envelope that declares the prefixes s, tt, tr2 and ter. The prefixes
// tds and trt are not among them, so a body in this file that uses one of those has to declare it
// on its own element, or the reply would not be namespace-correct XML.
std::string Env(const std::string& body) {
  return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:tt=\"http://www.onvif.org/ver10/schema\""
         " xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\" xmlns:ter=\"http://www.onvif.org/ver10/error\">"
         "<s:Body>" + body + "</s:Body></s:Envelope>";
}

// Pins the number format for settings texts and requests: a whole number gets no decimals, a
// fraction gets two. The edge is a value whose rounding to two decimals ends in .00. 2.999 would
// round to 3.00, but the expected text is the whole part, "2", and 49.999 gives "49" in the same
// way.
TEST(OnvifCamMsgs, FormatFloatTable) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{2.5, "2.50"}, {50.0, "50"}, {-1.0, "-1"}, {2.999, "2"}, {0.0, "0"}, {0.004, "0"},
               {-0.5, "-0.50"}, {60.25, "60.25"}, {49.999, "49"}, {4.5, "4.50"}};
  for (const Case& c : cases) {
    char* t = FormatFloatAlloc(c.value);
    // Stops here on null, before the text is compared and released.
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, c.text) << c.value;
    // The text belongs to the caller and is released with free, so the formatter has to allocate
    // it with the malloc family.
    std::free(t);
  }
}

// The shape of the text depends on what the fault carries. With a reason or detail the lines are
// labelled; with a code alone only the chain of codes is returned, joined by slashes and without a
// label. Namespace prefixes are dropped. Input without a fault, empty input and text that is no
// XML give an empty string. In the truncated case 120 characters end inside the envelope's own
// start tag, before any fault element.
TEST(OnvifCamMsgs, SoapFaultTexts) {
  struct Case {
    const char* name;
    std::string reply;
    const char* expected;
  } cases[] = {
      {"code and reason",
       Env("<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>ter:NotAuthorized</s:Value></s:Subcode>"
           "</s:Code><s:Reason><s:Text xml:lang=\"en\">Sender not Authorized</s:Text></s:Reason></s:Fault>"),
       "Code/Subcode: Sender/NotAuthorized\nReason: Sender not Authorized"},
      {"nested subcode",
       Env("<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>ter:NotAuthorized</s:Value><s:Subcode>"
           "<s:Value>ter:Foo</s:Value></s:Subcode></s:Subcode></s:Code></s:Fault>"),
       "Sender/NotAuthorized/Foo"},
      {"bare code", Env("<s:Fault><s:Code><s:Value>s:Receiver</s:Value></s:Code></s:Fault>"), "Receiver"},
      {"no prefix", Env("<s:Fault><s:Code><s:Value>Sender</s:Value></s:Code></s:Fault>"), "Sender"},
      {"detail", Env("<s:Fault><s:Code><s:Value>s:Receiver</s:Value></s:Code><s:Reason><s:Text>Busy</s:Text></s:Reason>"
                     "<s:Detail><s:Text>try later</s:Text></s:Detail></s:Fault>"),
       "Code/Subcode: Receiver\nReason: Busy\nDetail: try later"},
      {"no fault", Env("<tds:GetUsersResponse xmlns:tds=\"x\"/>"), ""},
      {"empty", "", ""},
      {"not xml", "1.1 404 Not Found", ""},
      {"truncated", Env("<s:Fault><s:Code><s:Value>s:Sender").substr(0, 120), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSoapFault(c.reply), c.expected) << c.name;
}

TEST(OnvifCamMsgs, DeeplyNestedSubcodesStayBounded) {
  std::string code = "<s:Value>x</s:Value>";
  // Builds from the inside out: each pass wraps the text so far in one more Subcode and puts an
  // "a" in front, so "x" ends up a hundred levels down.
  for (int i = 0; i < 100; ++i) code = "<s:Value>a</s:Value><s:Subcode>" + code + "</s:Subcode>";
  // Only a bounded depth is read; no crash.
  const std::string text = FormatSoapFault(Env("<s:Fault><s:Code>" + code + "</s:Code></s:Fault>"));
  // Only the start is compared, so the depth limit itself can change without breaking the test.
  // "a/a/" needs at least two levels read and a third one begun.
  EXPECT_EQ(text.substr(0, 4), "a/a/");
}

// The three media2 entries differ on purpose. The first has a blank after its namespace and must
// not match, as the comparison is exact. The second matches but has no XAddr, which must not end
// the search. The third supplies the address.
TEST(OnvifCamMsgs, GetServicesPicksTheNamespace) {
  const std::string reply = Env(
      "<tds:GetServicesResponse xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
      "<tds:Service><tds:Namespace>http://www.onvif.org/ver10/device/wsdl</tds:Namespace>"
      "<tds:XAddr>http://10.0.0.5/onvif/device_service</tds:XAddr><tds:Version><tt:Major>2</tt:Major></tds:Version></tds:Service>"
      "<tds:Service><tds:Namespace>http://www.onvif.org/ver20/media/wsdl </tds:Namespace>"
      "<tds:XAddr>http://10.0.0.5/onvif/blank</tds:XAddr></tds:Service>"
      "<tds:Service><tds:Namespace>http://www.onvif.org/ver20/media/wsdl</tds:Namespace></tds:Service>"
      "<tds:Service><tds:Namespace>http://www.onvif.org/ver20/media/wsdl</tds:Namespace>"
      "<tds:XAddr>http://10.0.0.5/onvif/media2_service</tds:XAddr></tds:Service>"
      "</tds:GetServicesResponse>");
  EXPECT_EQ(ParseGetServicesResponse(reply, kNsMedia2), "http://10.0.0.5/onvif/media2_service");
  // A namespace the device does not list and an empty reply both give an empty string, so a caller
  // tests for a missing service in one way.
  EXPECT_EQ(ParseGetServicesResponse(reply, "http://www.onvif.org/ver10/events/wsdl"), "");
  EXPECT_EQ(ParseGetServicesResponse("", kNsMedia2), "");
  EXPECT_NE(BuildGetServicesRequest().find("<IncludeCapability>false</IncludeCapability>"), std::string::npos);
}

// The flag is an in-out value: a missing element leaves it as it was, which the last two rows
// check from both starting values. Where the element is present, the start is the opposite of the
// expected result, so a parser that did not write the flag would fail. Only the word "true" counts
// as true here; "1" gives false.
TEST(OnvifCamMsgs, CapabilityFlag) {
  auto reply = [](const std::string& v) {
    return Env("<tds:GetCapabilitiesResponse xmlns:tds=\"d\"><tds:Capabilities><tt:Events><tt:XAddr>x</tt:XAddr>" + v +
               "</tt:Events></tds:Capabilities></tds:GetCapabilitiesResponse>");
  };
  struct Case {
    std::string element;
    bool start, expected;
  } cases[] = {{"<tt:WSPullPointSupport>true</tt:WSPullPointSupport>", false, true},
               {"<tt:WSPullPointSupport>false</tt:WSPullPointSupport>", true, false},
               {"<tt:WSPullPointSupport>1</tt:WSPullPointSupport>", true, false},
               {"", true, true},
               {"", false, false}};
  for (const Case& c : cases) {
    bool flag = c.start;
    ParseCapabilityFlag(reply(c.element), "Events", "WSPullPointSupport", &flag);
    EXPECT_EQ(flag, c.expected) << c.element;
  }
}

TEST(OnvifCamMsgs, Media2Requests) {
  const std::string uri = BuildGetStreamUri2Request("Profile_1", "RtspOverHttp");
  // The media2 schema defines these two elements as a sequence with Protocol first, so their order
  // in the request matters to a strict device.
  EXPECT_LT(uri.find("<Protocol>RtspOverHttp</Protocol>"), uri.find("<ProfileToken>Profile_1</ProfileToken>"));
  EXPECT_NE(uri.find("xmlns=\"http://www.onvif.org/ver20/media/wsdl\""), std::string::npos);
  const std::string profiles = BuildGetProfiles2Request();
  // The types are searched as one string, so their order and the absence of anything between them
  // are pinned as well.
  EXPECT_NE(profiles.find("<Type>VideoSource</Type><Type>VideoEncoder</Type><Type>AudioSource</Type>"
                          "<Type>AudioEncoder</Type><Type>PTZ</Type>"),
            std::string::npos);
  EXPECT_EQ(ParseGetStreamUri2Response(Env("<tr2:GetStreamUriResponse><tr2:Uri>rtsp://a/b</tr2:Uri>"
                                           "</tr2:GetStreamUriResponse>")),
            "rtsp://a/b");
  // A response without a Uri element gives an empty string, the value that makes the device class
  // turn to the media 1.0 service.
  EXPECT_EQ(ParseGetStreamUri2Response(Env("<tr2:GetStreamUriResponse/>")), "");
}

// Two profiles in one reply: P1 fills every setting the text can show, P2 has no name, no
// resolution and an encoding interval of 0.
TEST(OnvifCamMsgs, Media1ProfileSettings) {
  const std::string reply = Env(
      "<trt:GetProfilesResponse xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"><trt:Profiles token=\"P1\">"
      "<tt:Name>Main</tt:Name><tt:VideoSourceConfiguration token=\"V\"><tt:SourceToken>VS_1</tt:SourceToken>"
      "</tt:VideoSourceConfiguration><tt:VideoEncoderConfiguration token=\"E1\"><tt:UseCount>2</tt:UseCount>"
      "<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1280</tt:Width><tt:Height>720</tt:Height></tt:Resolution>"
      "<tt:Quality>4.5</tt:Quality><tt:RateControl><tt:FrameRateLimit>30</tt:FrameRateLimit>"
      "<tt:EncodingInterval>2</tt:EncodingInterval><tt:BitrateLimit>2048</tt:BitrateLimit></tt:RateControl>"
      "<tt:H264><tt:GovLength>60</tt:GovLength><tt:H264Profile>High</tt:H264Profile></tt:H264>"
      "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>239.0.0.1</tt:IPv4Address></tt:Address>"
      "<tt:Port>5000</tt:Port><tt:TTL>3</tt:TTL><tt:AutoStart>true</tt:AutoStart></tt:Multicast>"
      "<tt:SessionTimeout>PT60S</tt:SessionTimeout></tt:VideoEncoderConfiguration></trt:Profiles>"
      "<trt:Profiles token=\"P2\"><tt:VideoEncoderConfiguration><tt:Encoding>JPEG</tt:Encoding>"
      "<tt:RateControl><tt:FrameRateLimit>10</tt:FrameRateLimit><tt:EncodingInterval>0</tt:EncodingInterval>"
      "</tt:RateControl></tt:VideoEncoderConfiguration></trt:Profiles></trt:GetProfilesResponse>");
  ProfileList list;
  ParseGetProfilesResponse(reply, &list);
  // Stops the test when the count is wrong, since the lines below index both entries.
  ASSERT_EQ(list.size(), 2u);
  auto* p = static_cast<COnvifProfile*>(list[0].get());
  // The frame rate is the limit divided by the encoding interval, 30 / 2 = 15. The quality of 4.5
  // goes out with two decimals, and GOP is the GovLength. Every line, the last one too, ends with
  // CR LF.
  EXPECT_EQ(p->m_pszSettings,
            "Video dimension=1280x720\r\nFrame rate=15\r\nCompression format=H.264\r\nQuality level=4.50\r\n"
            "Bitrate=2048\r\nGOP=60\r\n");
  EXPECT_EQ(p->m_bstrEncoderProfile, "High");
  EXPECT_EQ(p->m_nUseCount, 2);
  EXPECT_EQ(p->m_bstrMulticastIPv4, "239.0.0.1");
  EXPECT_EQ(p->m_nMulticastPort, 5000);
  EXPECT_EQ(p->m_bMulticastAutoStart, 1);
  EXPECT_EQ(p->m_bstrSessionTimeout, "PT60S");
  EXPECT_EQ(p->m_bstrSourceToken, "VS_1");
  // EncodingInterval 0 leaves the frame rate undivided.
  EXPECT_NE(list[1]->m_pszSettings.find("Frame rate=10\r\nCompression format=MJPEG"), std::string::npos);
  // P2 has no Name element; its name can still be dereferenced and reads as empty text.
  EXPECT_EQ(*list[1]->m_bstrName, "");
}

// Media2 puts some values elsewhere than media 1.0: GovLength and Profile are attributes of the
// encoder, and ConstantBitRate is an attribute of the rate control. That last one adds the closing
// line "Bitrate control=CBR", which the media 1.0 text lacks. There is no encoding interval, so
// 30.0 stays 30.
TEST(OnvifCamMsgs, Media2ProfileSettings) {
  const std::string reply = Env(
      "<tr2:GetProfilesResponse><tr2:Profiles token=\"P1\" fixed=\"true\"><tr2:Name>Main</tr2:Name>"
      "<tr2:Configurations><tr2:VideoSource token=\"V\"><tt:SourceToken>VS_2</tt:SourceToken></tr2:VideoSource>"
      "<tr2:VideoEncoder token=\"E1\" GovLength=\"60\" Profile=\"Main\"><tt:Encoding>H264</tt:Encoding>"
      "<tt:Resolution><tt:Width>1280</tt:Width><tt:Height>720</tt:Height></tt:Resolution>"
      "<tt:RateControl ConstantBitRate=\"true\"><tt:FrameRateLimit>30.0</tt:FrameRateLimit>"
      "<tt:BitrateLimit>2048</tt:BitrateLimit></tt:RateControl><tt:Quality>5</tt:Quality></tr2:VideoEncoder>"
      "<tr2:PTZ><tt:NodeToken>N1</tt:NodeToken></tr2:PTZ></tr2:Configurations></tr2:Profiles>"
      "</tr2:GetProfilesResponse>");
  ProfileList list;
  ParseGetProfiles2Response(reply, &list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->m_pszSettings,
            "Video dimension=1280x720\r\nFrame rate=30\r\nCompression format=H.264\r\nQuality level=5\r\n"
            "Bitrate=2048\r\nGOP=60\r\nBitrate control=CBR\r\n");
  EXPECT_EQ(list[0]->m_bstrPTZNodeToken, "N1");
  EXPECT_EQ(list[0]->m_bstrEncoderToken, "E1");
  ProfileList none;
  // A fault in place of the profiles adds nothing to the list, so an empty list is how a caller
  // sees the failure.
  ParseGetProfiles2Response(Env("<s:Fault><s:Code><s:Value>s:Sender</s:Value></s:Code></s:Fault>"), &none);
  EXPECT_TRUE(none.empty());
}

// The table maps the words a device sends, in either case for H264. "JPEG" is the device's word
// for MJPEG; the word "MJPEG" itself is not known and, like an empty word, falls to the default
// H.264.
TEST(OnvifCamMsgs, EncodingNames) {
  struct Case {
    const char* word;
    const char* name;
  } cases[] = {{"H264", "H.264"}, {"h264", "H.264"}, {"JPEG", "MJPEG"}, {"MJPEG", "H.264"}, {"MPEG4", "MPEG4"},
               {"MPV4-ES", "MPEG4"}, {"H265", "H.265"}, {"", "H.264"}};
  for (const Case& c : cases) EXPECT_STREQ(MapOnvifEncodingName(c.word), c.name) << c.word;
}

TEST(OnvifCamMsgs, SetImagingWritesDecimals) {
  _tagImagingSettings s{};
  // The mask names the fields that hold a value; the rest of the structure stays zero.
  s.mask = IMAGING_BRIGHTNESS | IMAGING_CONTRAST;
  s.brightness = 60.25f;
  s.contrast = 50.0f;
  const std::string r = BuildSetImagingSettingsRequest("VS", &s);
  // The pattern starts at the end of the opening tag, so the number has to be the element's whole
  // text, whatever attributes the tag has. 60.25 has an exact float form, so widening it to double
  // adds no stray digits.
  EXPECT_NE(r.find(">60.25</Brightness>"), std::string::npos);
  EXPECT_NE(r.find(">50</Contrast>"), std::string::npos);
}

// The same request is given twice. Only the third argument, left out in the second call, brings in
// the Unsubscribe action, so a caller that cancels a subscription has to pass it; the body alone
// does not select it.
TEST(OnvifCamMsgs, WsAddressingUnsubscribeRow) {
  const std::string request =
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header><Security/></soap:Header>"
      "<soap:Body><Unsubscribe xmlns=\"http://docs.oasis-open.org/wsn/b-2\"/></soap:Body></soap:Envelope>";
  const std::string with = onvif::AddWsAddressingHeader(request, "http://h/p", true);
  EXPECT_NE(with.find("http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest"), std::string::npos);
  EXPECT_EQ(onvif::AddWsAddressingHeader(request, "http://h/p").find("UnsubscribeRequest"), std::string::npos);
}

TEST(OnvifCamMsgs, SmallReaders) {
  EXPECT_STREQ(SkipNamespacePrefix("env:Sender"), "Sender");
  EXPECT_STREQ(SkipNamespacePrefix("Sender"), "Sender");
  EXPECT_STREQ(GetBitrateControlName(false), "VBR");
  // Reads the first run of digits. -1 means that there are none, which keeps that case apart from
  // a real 0, and a number too large for 32 bits stops at INT32_MAX instead of wrapping.
  EXPECT_EQ(ParseFirstNumber("VideoSource_12"), 12);
  EXPECT_EQ(ParseFirstNumber("SrcA"), -1);
  EXPECT_EQ(ParseFirstNumber("99999999999999"), INT32_MAX);
}

}  // namespace
}  // namespace onvifcam
