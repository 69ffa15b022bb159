// The ACTi CGI replies as the driver reads them: identification, stream settings, image values,
// the port table and the channel of a model text, with truncated, oversized and malformed replies.
#include <gtest/gtest.h>

#include <string>

#include "acti_settings.h"

namespace acti {
namespace {

// Feeds literal reply texts to the parsers and compares what they return, with no camera or
// network involved. System information comes as lines of the form KEY = value, while status and
// ports come as KEY='value'. Settings are optional values, so a missing or malformed one stays
// empty without spoiling its neighbours. Identity instead returns a result code together with the
// model text.
TEST(ActiSettings, Identity) {
  using R = Identity::Result;
  // The model text is the production ID up to its first dash, behind a maker word: ACM4200-05
  // gives ACTi - ACM4200. A refusal outranks a production ID in the same reply and leaves the text
  // empty, whereas another company still gets its text.
  struct Case {
    const char* name;
    std::string reply;
    R result;
    // The limit of 63 characters includes the maker word: its seven characters leave room for 56
    // of the 200 Zs.
    std::string model;
  } cases[] = {
      {"ACTi camera", "Production ID = ACM4200-05\r\nCompany Name = ACTi Corp\r\n", R::kActi, "ACTi - ACM4200"},
      {"company word in any case", "Production ID = TCM5311\r\nCompany Name = xxACTIyy\r\n", R::kActi, "ACTi - TCM5311"},
      {"AMU whatever the company", "Production ID = XAMU12-1\r\nCompany Name = Other\r\n", R::kDentec,
       "Dentec - Dentec A Series"},
      {"AMU after the first dash is no Dentec", "Production ID = ACM-AMU\r\nCompany Name = ACTi\r\n", R::kActi,
       "ACTi - ACM"},
      {"another company", "Production ID = CAM1-1\r\nCompany Name = Other\r\n", R::kOtherCompany, "ACTi - CAM1"},
      {"no company: IPCamera", "Production ID = CAM2\r\n", R::kOtherCompany, "ACTi - CAM2"},
      {"refused anywhere", "Production ID = CAM2\r\nERROR: bad user\r\n", R::kRefused, ""},
      {"no production id", "Company Name = ACTi\r\n", R::kNoProduct, ""},
      {"production id without a value", "Production ID = ", R::kNoProduct, ""},
      {"truncated key", "Production I", R::kNoProduct, ""},
      {"empty", "", R::kNoProduct, ""},
      {"oversized id cut to 63", "Production ID = " + std::string(200, 'Z') + "\r\nCompany Name = ACTi",
       R::kActi, ("ACTi - " + std::string(63, 'Z')).substr(0, 63)},
  };
  for (const Case& c : cases) {
    const Identity id = ParseIdentity(c.reply);
    EXPECT_EQ(id.result, c.result) << c.name;
    EXPECT_EQ(id.model, c.model) << c.name;
  }
}

TEST(ActiSettings, StreamSettings) {
  // Of several resolutions separated by semicolons the first one counts.
  const auto s = ParseSystemStream("VIDEO_RESOLUTION_CURRENT = N1280x720;N640x480\r\nENCODER_CURRENT = MJPG\r\n");
  ASSERT_TRUE(s.size);
  EXPECT_EQ(s.size->width, 1280);
  EXPECT_EQ(s.size->height, 720);
  EXPECT_EQ(s.codec, CODEC_MJPEG);
  struct Codec {
    const char* reply;
    // An encoder word may carry a suffix, as H264_HIGH does, but an unknown word gives no codec
    // rather than a default.
    std::optional<CODEC_TYPE> codec;
  } codecs[] = {{"ENCODER_CURRENT = H264_HIGH", CODEC_H264},
                {"ENCODER_CURRENT = MPEG4", CODEC_MPEG4},
                {"ENCODER_CURRENT = JPEG", std::nullopt},
                {"ENCODER_CURRENT =", std::nullopt},
                {"", std::nullopt}};
  for (const Codec& c : codecs) EXPECT_EQ(ParseSystemStream(c.reply).codec, c.codec) << c.reply;
  // Both dimensions must be present, positive and within range, or the whole size is dropped.
  struct Size {
    const char* reply;
    bool found;
  } sizes[] = {{"VIDEO_RESOLUTION_CURRENT = N640x480", true},
               {"VIDEO_RESOLUTION_CURRENT = N640", false},
               {"VIDEO_RESOLUTION_CURRENT = N0x480", false},
               {"VIDEO_RESOLUTION_CURRENT = N99999x480", false},
               {"VIDEO_RESOLUTION_CURRENT = N-640x480", false},
               {"VIDEO_RESOLUTION_CURRENT=N640x480", true}};  // a blank of the format matches none
  for (const Size& c : sizes) EXPECT_EQ(ParseSystemStream(c.reply).size.has_value(), c.found) << c.reply;

  const auto v = ParseVideoStatus(
      "VIDEO_RESOLUTION='N352x288'\nVIDEO_FPS_NUM='15'\nVIDEO_BRIGHTNESS='40'\nVIDEO_CONTRAST='60'\n"
      "VIDEO_SATURATION='55'\nVIDEO_HUE='7'\n");
  ASSERT_TRUE(v.size);
  EXPECT_EQ(v.size->width, 352);
  EXPECT_EQ(v.framesPerSecond, 15);
  // The array has its own order, the one ImageKey uses, and not that of the reply, where
  // brightness comes first.
  EXPECT_EQ(v.image[0], 60);  // contrast
  EXPECT_EQ(v.image[1], 40);  // brightness
  EXPECT_EQ(v.image[2], 55);
  EXPECT_EQ(v.image[3], 7);
  // Each value fails for its own reason: a hue that is no number, a frame rate without quotes and
  // a resolution without the leading N.
  const auto partial = ParseVideoStatus("VIDEO_HUE='x'\nVIDEO_FPS_NUM=15\nVIDEO_RESOLUTION='352x288'");
  EXPECT_FALSE(partial.size);
  EXPECT_FALSE(partial.framesPerSecond);
  EXPECT_FALSE(partial.image[3]);
}

TEST(ActiSettings, PortsChannelAndKeys) {
  const auto p = ParsePorts("PORT_SEARCH_1='7005'\nPORT_SEARCH_2='7006'\nPORT_REGISTER='7000'\nPORT_CONTROL='7001'\n"
                            "PORT_VIDEO='7002'\n");
  EXPECT_EQ(p.search1, 7005);
  EXPECT_EQ(p.search2, 7006);
  EXPECT_EQ(p.registration, 7000);
  EXPECT_EQ(p.control, 7001);
  EXPECT_EQ(p.video, 7002);
  // The video value ends at the line break, so the 80 on the next line must not be taken for it.
  const auto none = ParsePorts("PORT_VIDEO='\nPORT_HTTP='80'");
  EXPECT_FALSE(none.video);
  EXPECT_FALSE(none.search1);

  struct Case {
    const char* model;
    std::optional<int> channel;
  } cases[] = {{"ACTi - ACD2100(Channel3)", 3}, {"(Channel0)", 0}, {"ACTi - X", std::nullopt}, {"(Channel", std::nullopt},
               {"(Channelx)", std::nullopt}, {"", std::nullopt}};
  // Channel 0 is a channel that was found and differs from no channel at all.
  for (const Case& c : cases) EXPECT_EQ(ChannelOfModel(c.model), c.channel) << c.model;

  EXPECT_STREQ(ImageKey(0), "VIDEO_CONTRAST");
  EXPECT_STREQ(ImageKey(1), "VIDEO_BRIGHTNESS");
  EXPECT_STREQ(ImageKey(3), "VIDEO_HUE");
  // An index outside 0 to 3 gives a null pointer, which a caller has to check before using the
  // key.
  EXPECT_EQ(ImageKey(4), nullptr);
  EXPECT_EQ(ImageKey(-1), nullptr);
  EXPECT_TRUE(Refused("xxERRORyy"));
  // The error word is matched in capitals only, unlike the company word.
  EXPECT_FALSE(Refused("error"));
}

}  // namespace
}  // namespace acti
