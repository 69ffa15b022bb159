// fine_cam_v4's text functions: bitrate texts both ways, codec names, quotes, reply values and
// the channel count of a SYSTEM_INFO reply.
#include <gtest/gtest.h>

#include "fine_device.h"

namespace {

TEST(FineText, BitrateTextsBothWays) {
  struct Case {
    const char* text;
    int kbps;
    const char* back;
  } cases[] = {{"512K", 512, "512K"}, {"1.5M", 1500, "1.5M"}, {"4M", 4000, "4M"},
               {"750", 750, "750K"},  {"1.2M", 1200, "1.2M"}, {"12M", 12000, "12M"}};
  for (const Case& c : cases) {
    EXPECT_EQ(fine::ParseBitrateText(c.text), c.kbps) << c.text;
    EXPECT_EQ(fine::FormatBitrateText(c.kbps), c.back) << c.text;
  }
  EXPECT_EQ(fine::ParseBitrateText(""), 0);
  EXPECT_EQ(fine::ParseBitrateText("M"), 0);
  EXPECT_EQ(fine::ParseBitrateText("99999999999999999999M"), 1000000000);
  EXPECT_EQ(fine::ParseBitrateText("nan"), 0);
}

TEST(FineText, CodecNamesAndQuotes) {
  EXPECT_EQ(fine::GetCodecDisplayName("h264"), "H.264");
  EXPECT_EQ(fine::GetCodecDisplayName("mjpeg"), "MJPEG");
  EXPECT_EQ(fine::GetCodecDisplayName("MPEG4"), "MPEG4");
  EXPECT_EQ(fine::GetCodecDisplayName("H265"), "H.264");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"\"a,b\"", "a,b"}, {"'x'", "x"}, {"\"open", "open"}, {"plain\"", "plain\""}, {"\"", ""}, {"", ""}};
  for (const Case& c : cases) {
    std::string t = c.in;
    fine::StripQuotes(&t);
    EXPECT_EQ(t, c.out) << c.in;
  }
}

TEST(FineText, ReplyValuesListItemsAndChannels) {
  const std::string reply =
      "HTTP/1.1 200 OK\r\n\r\nVIDEO_RESOLUTION_CAP=\"N1920x1080,N1280x720\"\r\nENCODER_CURRENT=H264;MJPEG\r\n"
      "VIDEO2_RESOLUTION_CAP=\"N640x480\"\nVIDEO4_RESOLUTION_CAP=\"N320x240\"\r\nX=";
  EXPECT_EQ(fine::ReplyValue(reply, "ENCODER_CURRENT").value_or("?"), "H264;MJPEG");
  EXPECT_EQ(fine::ReplyValue(reply, "VIDEO2_RESOLUTION_CAP").value_or("?"), "\"N640x480\"");
  EXPECT_FALSE(fine::ReplyValue(reply, "ENCODER").has_value());
  EXPECT_EQ(fine::ReplyValue(reply, "X").value_or("?"), "");  // present, empty
  EXPECT_EQ(fine::ListItem("H264;MJPEG", 0), "H264");
  EXPECT_EQ(fine::ListItem("H264;MJPEG", 1), "MJPEG");
  EXPECT_EQ(fine::ListItem("H264;MJPEG", 2), "");
  EXPECT_EQ(fine::ListItem("", 0), "");
  // Channels 1 and 2 in a row; channel 4 without 3 is not counted.
  EXPECT_EQ(fine::CountVideoChannels(reply), 2);
  EXPECT_EQ(fine::CountVideoChannels("VIDEO2_RESOLUTION_CAP=x"), 0);
  EXPECT_EQ(fine::CountVideoChannels(""), 0);
}

}  // namespace
