// Media and imaging messages: builders byte for byte, the profile parser on a captured-style
// reply, the stream URI rewrite, and the percent scale.
#include "framework_a/onvif_media_msgs.h"

#include <gtest/gtest.h>

#include "onvif_msgs_fixture.h"

namespace onvif {
namespace {

// Checks the media and imaging messages on strings and numbers, without a device. Requests are
// compared byte for byte between the envelope parts of the shared fixture, so a change in spacing
// or namespace placement fails. Replies go through the parsers, including broken and nearly empty
// ones. The imaging structures carry a mask that tells which values are present: the builder
// writes what the mask names, and the parsers set it from what they found. The percent functions
// at the end convert between a camera's own range and 0 to 100.
TEST(OnvifMediaMsgs, Builders) {
  EXPECT_EQ(BuildGetProfilesRequest(), std::string(kEnvelopeOpen) +
                                           "<GetProfiles xmlns=\"http://www.onvif.org/ver10/media/wsdl\"/>" + kEnvelopeClose);
  EXPECT_EQ(BuildGetStreamUriRequest("tok_1", "RTSP"),
            std::string(kEnvelopeOpen) +
                "<GetStreamUri xmlns=\"http://www.onvif.org/ver10/media/wsdl\"><StreamSetup>"
                "<Stream xmlns=\"http://www.onvif.org/ver10/schema\">RTP-Unicast</Stream>"
                "<Transport xmlns=\"http://www.onvif.org/ver10/schema\"><Protocol>RTSP</Protocol></Transport>"
                "</StreamSetup><ProfileToken>tok_1</ProfileToken></GetStreamUri>" + kEnvelopeClose);
  EXPECT_EQ(BuildGetImagingOptionsRequest("vs"),
            std::string(kEnvelopeOpen) + "<GetOptions xmlns=\"http://www.onvif.org/ver20/imaging/wsdl\">"
                                         "<VideoSourceToken>vs</VideoSourceToken></GetOptions>" + kEnvelopeClose);
  // The mask 5 is 1 + 4 and selects the first and third values, so 11 and 3 must not appear in the
  // request. 60.8 is written as 60, cut off and not rounded.
  _tagImagingSettings s{5, 60.8f, 11.f, 40.0f, 3.f};
  EXPECT_EQ(BuildSetImagingSettingsRequest("vs", &s),
            std::string(kEnvelopeOpen) +
                "<SetImagingSettings xmlns=\"http://www.onvif.org/ver20/imaging/wsdl\"><VideoSourceToken>vs"
                "</VideoSourceToken><ImagingSettings><Brightness xmlns=\"http://www.onvif.org/ver10/schema\">60"
                "</Brightness><Contrast xmlns=\"http://www.onvif.org/ver10/schema\">40</Contrast></ImagingSettings>"
                "</SetImagingSettings>" + kEnvelopeClose);
  // The fraction is dropped toward zero: -3.7 gives -3, where rounding down would give -4.
  _tagImagingSettings neg{1, -3.7f, 0, 0, 0};
  EXPECT_NE(BuildSetImagingSettingsRequest("vs", &neg).find(">-3</Brightness>"), std::string::npos);
  // With no bit set the element is written empty, whatever values the structure holds.
  _tagImagingSettings none{0, 1, 1, 1, 1};
  EXPECT_NE(BuildSetImagingSettingsRequest("vs", &none).find("<ImagingSettings/>"), std::string::npos);
}

TEST(OnvifMediaMsgs, ProfilesOfACapturedReply) {
  ProfileList list;
  ParseGetProfilesResponse(Fixture("get_profiles_two_streams.xml"), &list);
  ASSERT_EQ(list.size(), 2u);
  const COnvifProfile& a = *list[0];
  EXPECT_EQ(a.m_bstrName, "profile_1 h264");
  EXPECT_EQ(a.m_bstrToken, "profile_1_h264");
  EXPECT_EQ(a.m_bstrEncoderToken, "encoder_1");
  EXPECT_EQ(a.m_bstrSourceToken, "vsource_1");  // the last SourceToken wins
  EXPECT_EQ(a.m_bstrPTZNodeToken, "ptznode_1");
  EXPECT_EQ(a.m_bstrAudioEncoding, "AAC");
  // This parser keeps the codec name as the camera sends it, H264 without the dot, and its text
  // has no bitrate or GOP line. The text made by ParseEncoderProfiles differs in both points and
  // in line order.
  EXPECT_EQ(a.m_pszSettings, "Video dimension=1920x1080\r\nFrame rate=25\r\nCompression format=H264\r\nQuality level=6\r\n");
  const COnvifProfile& b = *list[1];
  EXPECT_EQ(b.m_bstrName, "profile_2 jpeg");
  EXPECT_EQ(b.m_pszSettings, "Video dimension=640x480\r\nFrame rate=0\r\nCompression format=JPEG\r\nQuality level=4\r\n");
}

TEST(OnvifMediaMsgs, ProfilesBadInputs) {
  for (std::string reply : {std::string(), std::string("<not xml"),
                            std::string("<E><Body><Fault><Code>x</Code></Fault></Body></E>"),
                            std::string("<Envelope><Body><GetProfilesResponse/></Body></Envelope>")}) {
    // A fresh list for each reply, so an entry left by one input cannot hide or cause a failure in
    // the next.
    ProfileList list;
    ParseGetProfilesResponse(reply, &list);
    EXPECT_TRUE(list.empty()) << reply;
  }
  ProfileList list;
  ParseGetProfilesResponse("<Envelope><Body><GetProfilesResponse><Profiles token=\"t\"/></GetProfilesResponse></Body>"
                           "</Envelope>",
                           &list);
  // A profile with nothing but a token is still added to the list.
  ASSERT_EQ(list.size(), 1u);
  // A missing name has no value at all, which is different from an empty name. The numbers in the
  // settings text fall back to zero.
  EXPECT_FALSE(list[0]->m_bstrName.has_value());
  EXPECT_EQ(list[0]->m_pszSettings, "Video dimension=0x0\r\nFrame rate=0\r\nCompression format=\r\nQuality level=0\r\n");
}

TEST(OnvifMediaMsgs, StreamUri) {
  // With two addresses in the reply the first one is used. The envelope's prefix does not matter
  // to the lookup.
  EXPECT_EQ(ParseGetStreamUriResponse("<e:Envelope xmlns:e=\"urn:e\"><e:Body><GetStreamUriResponse><MediaUri>"
                                      "<Uri>rtsp://a/1</Uri><Uri>rtsp://b/2</Uri></MediaUri></GetStreamUriResponse>"
                                      "</e:Body></e:Envelope>"),
            "rtsp://a/1");
  EXPECT_EQ(ParseGetStreamUriResponse("junk"), "");
  struct Case {
    const char* uri;
    const char* out;
  } cases[] = {
      {"rtsp://192.168.0.20:8554/live/ch0", "rtsp://10.0.0.5:8554/live/ch0"},
      {"rtsp://192.168.0.20/live/ch0", "rtsp://10.0.0.5/live/ch0"},
      {"http://cam.local:80/stream?x=1", "rtsp://10.0.0.5:80/stream?x=1"},
      {"rtsp://admin:pw@192.168.0.20:554/a", "rtsp://10.0.0.5:554/a"},
      {"rtsp://203.0.113.1:554", "rtsp://10.0.0.5:554/"},
      {"rtsp://[fe80::1]/x", "rtsp://10.0.0.5/x"},
      {"no scheme here", ""},
  };
  // The host is replaced by the address the device was reached at, and the scheme becomes rtsp. A
  // port, path and query are kept, and a user name and password are dropped. A missing path
  // becomes "/", a missing port stays missing, and a text without a scheme gives an empty result.
  for (const Case& c : cases) EXPECT_EQ(RewriteStreamUri(c.uri, "10.0.0.5"), c.out) << c.uri;
}

TEST(OnvifMediaMsgs, ImagingReplies) {
  CImagingRanges r;
  // Planted to show later that a range missing from the reply is left alone and not reset.
  r.saturation[0] = 7;
  ParseGetImagingOptionsResponse(
      "<E><Body><GetOptionsResponse><ImagingOptions><tt:Brightness><tt:Min>0</tt:Min><tt:Max>100</tt:Max>"
      "</tt:Brightness><Exposure/><Sharpness><Min>0</Min><Max>10</Max></Sharpness></ImagingOptions></GetOptionsResponse>"
      "</Body></E>",
      &r);
  EXPECT_EQ(r.mask, 0u);  // E/Body is not an envelope: nothing found
  ParseGetImagingOptionsResponse(
      "<Envelope><Body><GetOptionsResponse><ImagingOptions><tt:Brightness><tt:Min>-10.5</tt:Min><tt:Max>100</tt:Max>"
      "</tt:Brightness><Exposure/><Sharpness><Min>0</Min><Max>10</Max></Sharpness></ImagingOptions></GetOptionsResponse>"
      "</Body></Envelope>",
      &r);
  // 9 is 1 for brightness plus 8 for sharpness. Exposure is in the reply too but adds no bit, and
  // the tt prefix is accepted although it is never declared.
  EXPECT_EQ(r.mask, 9u);
  EXPECT_FLOAT_EQ(r.brightness[0], -10.5f);
  EXPECT_FLOAT_EQ(r.sharpness[1], 10.f);
  EXPECT_FLOAT_EQ(r.saturation[0], 7.f);  // untouched
  _tagImagingSettings s{};
  ParseGetImagingSettingsResponse("<Envelope><Body><GetImagingSettingsResponse><ImagingSettings><Brightness>50.5"
                                  "</Brightness></ImagingSettings></GetImagingSettingsResponse></Body></Envelope>",
                                  &s);
  EXPECT_EQ(s.mask, 1u);
  EXPECT_FLOAT_EQ(s.brightness, 50.5f);
  // The mask was 1 after the previous reply. An empty reply must clear it, or the old brightness
  // would pass for a fresh one.
  ParseGetImagingSettingsResponse("", &s);
  EXPECT_EQ(s.mask, 0u);
}

TEST(OnvifMediaMsgs, PercentScale) {
  struct Case {
    float value, min, max;
    int percent;
  } reads[] = {
      {0, -100, 100, 50}, {33.9f, 0, 100, 33}, {100, 0, 100, 100}, {150, 0, 100, 100}, {-5, 0, 100, 0},
      {10, 10, 10, 0},    {5, 10, 0, 0},        {7.5f, 0, 15, 50},  {255, 0, 255, 100},
  };
  for (const Case& c : reads) {
    const float range[2] = {c.min, c.max};
    // The result is the position within the range, cut to a whole number: 0 in -100..100 is 100 of
    // 200, so 50, and 33.9 in 0..100 is 33. Values outside the range end at 0 or 100, and a range
    // that is empty or reversed gives 0, which also avoids dividing by zero.
    EXPECT_EQ(PercentOfValue(c.value, range), c.percent) << c.value << " in " << c.min << ".." << c.max;
  }
  const float wide[2] = {-100, 100};
  // 75 percent of a span of 200 is 150, and counted from -100 that is 50. Percentages outside 0 to
  // 100 are limited first, so 150 gives the maximum and -1 the minimum.
  EXPECT_FLOAT_EQ(ValueOfPercent(75, wide), 50.f);
  EXPECT_FLOAT_EQ(ValueOfPercent(150, wide), 100.f);
  EXPECT_FLOAT_EQ(ValueOfPercent(-1, wide), -100.f);
  const float flat[2] = {10, 10};
  // In a range without width each percentage gives the same value, here 10.
  EXPECT_FLOAT_EQ(ValueOfPercent(70, flat), 10.f);
}

}  // namespace
}  // namespace onvif
