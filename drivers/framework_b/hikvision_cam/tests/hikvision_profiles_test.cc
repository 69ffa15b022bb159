// The stream channels of the camera as profiles: the list, the capabilities, the settings body,
// with truncated, oversized and malformed replies.
#include <gtest/gtest.h>

#include "hikvision_device.h"
#include "hikvision_profiles.h"

namespace {

using generic::CStreamProfile;

// The first channel has every element the parser reads; the second has only codec and frame rate.
const char kChannels[] =
    "<StreamingChannelList><StreamingChannel><id>101</id><Video><videoCodecType>H.264</videoCodecType>"
    "<videoResolutionWidth>1920</videoResolutionWidth><videoResolutionHeight>1080</videoResolutionHeight>"
    "<videoQualityControlType>VBR</videoQualityControlType><constantBitRate>4096</constantBitRate>"
    "<fixedQuality>60</fixedQuality><maxFrameRate>2500</maxFrameRate><keyFrameInterval>50</keyFrameInterval>"
    "</Video></StreamingChannel><StreamingChannel><id>102</id><Video><videoCodecType>MJPEG</videoCodecType>"
    "<maxFrameRate>1250</maxFrameRate></Video></StreamingChannel></StreamingChannelList>";

// Covers counting and reading by index, with replies that are empty, cut or full of '<' beside the
// regular list.
TEST(HikvisionProfiles, ChannelBlocks) {
  struct Case {
    const char* name;
    std::string reply;
    int count;
  } cases[] = {
      {"two", kChannels, 2},
      {"empty", "", 0},
      {"unclosed", "<StreamingChannel><id>101</id>", 0},
      {"cut after the first", std::string(kChannels).substr(0, 420), 1},
      {"oversized", std::string(1 << 20, '<'), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(hikvision::CountStreamingChannels(c.reply), c.count) << c.name;
  CStreamProfile p;
  ASSERT_TRUE(hikvision::ParseStreamingChannel(kChannels, 0, &p));
  EXPECT_EQ(p.videoDimension, "1920x1080");
  EXPECT_EQ(p.compressionFormat, "H.264");
  EXPECT_EQ(p.bitrate, 4096);
  // 2500 hundredths in the reply.
  EXPECT_DOUBLE_EQ(p.frameRate, 25.0);
  EXPECT_EQ(p.gop, 50);
  EXPECT_EQ(p.bitrateControl, "VBR");
  EXPECT_EQ(p.qualityLevel, "60");
  EXPECT_EQ(p.qualityFlag, 1);
  CStreamProfile second;
  ASSERT_TRUE(hikvision::ParseStreamingChannel(kChannels, 1, &second));
  EXPECT_EQ(second.compressionFormat, "MJPEG");
  EXPECT_DOUBLE_EQ(second.frameRate, 12.5);
  // The list has indexes 0 and 1. The failed call must leave second as it was, which the next
  // check relies on.
  EXPECT_FALSE(hikvision::ParseStreamingChannel(kChannels, 2, &second));
  // The unclosed block may be accepted, but its codec text has no '<' behind it and so is not
  // read. The condition fails only if the call succeeds and has replaced the "MJPEG" from before.
  EXPECT_FALSE(hikvision::ParseStreamingChannel("<StreamingChannel><videoCodecType>H.264", 0, &second) &&
               second.compressionFormat != "MJPEG");
}

TEST(HikvisionProfiles, Capabilities) {
  CStreamProfile p;
  // A preset value shows that an option is left alone, not cleared, when the reply has no "min"
  // for it.
  p.gopOptions = "kept";
  hikvision::ParseStreamingCapabilities(
      "<StreamingChannel><Video><videoCodecType opt=\"H.264,MJPEG\">H.264</videoCodecType>"
      "<videoResolutionWidth opt=\"1920*1080,1280*720\">1920</videoResolutionWidth>"
      "<constantBitRate min=\"32\">4096</constantBitRate><maxFrameRate opt=\"2500,1500\">2500</maxFrameRate>"
      "<keyFrameInterval max=\"400\">50</keyFrameInterval><fixedQuality opt=\"30,60,90\"/></Video>",
      &p);
  EXPECT_EQ(p.compressionFormatOptions, "H.264,MJPEG");
  // The camera's '*' has become 'x'.
  EXPECT_EQ(p.videoDimensionOptions, "1920x1080,1280x720");
  EXPECT_EQ(p.bitrateOptions, "32-8192");  // no "max"
  EXPECT_EQ(p.frameRateOptions, "25,15");
  EXPECT_EQ(p.gopOptions, "kept");  // no "min"
  EXPECT_EQ(p.qualityOptions, "30,60,90");
  // Malformed: an unclosed quote and a tag cut short change nothing.
  CStreamProfile q;
  // The first reply has a quote that never closes, the second an attribute name without '='.
  // Neither yields a value, so q stays empty.
  hikvision::ParseStreamingCapabilities("<videoCodecType opt=\"H.264", &q);
  hikvision::ParseStreamingCapabilities("<constantBitRate min", &q);
  EXPECT_TRUE(q.compressionFormatOptions.empty());
  EXPECT_TRUE(q.bitrateOptions.empty());
}

TEST(HikvisionProfiles, SettingsBody) {
  CStreamProfile p;
  p.videoDimension = "1280x720";
  p.compressionFormat = "H.264";
  p.bitrate = 2048;
  p.frameRate = 25;
  p.gop = 50;
  p.bitrateControl = "CBR";
  p.qualityLevel = "60";
  // Two keys are given and everything else must come from p. The frame rate shows the scaling
  // (12.5 to 1250), the bitrate control the escaping.
  const auto body = hikvision::BuildStreamingChannelBody(101, p, "Frame rate=12.5\r\nBitrate control=<V&R>\r\n", "ns");
  ASSERT_TRUE(body);
  // The whole text is compared, so a change in the order of elements or in the fixed parts fails
  // here.
  EXPECT_EQ(*body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><StreamingChannel version=\"1.0\" xmlns=\"ns\"><id>101</id>"
            "<Video><enabled>true</enabled><videoInputChannelID>1</videoInputChannelID>"
            "<videoCodecType>H.264</videoCodecType><videoResolutionWidth>1280</videoResolutionWidth>"
            "<videoResolutionHeight>720</videoResolutionHeight>"
            "<videoQualityControlType>&lt;V&amp;R&gt;</videoQualityControlType><constantBitRate>2048</constantBitRate>"
            "<fixedQuality>60</fixedQuality><maxFrameRate>1250</maxFrameRate><keyFrameInterval>50</keyFrameInterval>"
            "</Video></StreamingChannel>");
  // In turn: a wrong separator, no numbers, a width of zero, and a character left over after the
  // height.
  for (const char* bad : {"Video dimension=1920*1080", "Video dimension=x", "Video dimension=0x720",
                          "Video dimension=1920x1080p"})
    EXPECT_FALSE(hikvision::BuildStreamingChannelBody(101, p, bad, "ns")) << bad;
}

TEST(HikvisionText, ElementTextAndPortCountsOfBadReplies) {
  EXPECT_EQ(hikvision::ElementText("<ioState>active</ioState>", "ioState"), "active");
  // Without a '<' behind it the text may be cut short, so it is not returned.
  EXPECT_EQ(hikvision::ElementText("<ioState>active", "ioState"), std::nullopt);
  EXPECT_EQ(hikvision::ElementText("", "ioState"), std::nullopt);
  // The key alone is not enough; a '>' has to follow it.
  EXPECT_EQ(hikvision::ElementText("ioState", "ioState"), std::nullopt);
  // Starting at -1 makes counts that were left untouched fail the sum below.
  int in = -1, out = -1;
  hikvision::CountIoPorts(std::string(1 << 20, 'I'), &in, &out);
  EXPECT_EQ(in + out, 0);
  // The type's text breaks off before its end tag, so the port must not count as an input.
  hikvision::CountIoPorts("<IOPortStatus><ioPortID>1</ioPortID><ioPortType>input", &in, &out);
  EXPECT_EQ(in, 0);
}

}  // namespace
