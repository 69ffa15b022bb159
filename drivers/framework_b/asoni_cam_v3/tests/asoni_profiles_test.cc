// The vb.htm profile reader of asoni_cam_v3: resolution names both ways, a reply into the two
// profiles (bad input included), the option lists by video source, and the setting request.
#include <gtest/gtest.h>

#include <string>

#include "asoni_profiles.h"

namespace {

// Sets the seven low bits, which gives all seven lines of the settings text; the first two bits
// alone, 1 | 2, give just the dimension and frame rate lines.
constexpr int kAll = 0x7f;

// Runs each pair through both directions, so a row that maps a name to a size but not back again
// fails here.
TEST(AsoniProfiles, ResolutionNamesBothWays) {
  struct Case {
    const char* name;
    const char* size;
  } cases[] = {{"1080P", "1920x1080"}, {"SXGA", "1280x1024"}, {"720P", "1280x720"},
               {"VGA", "640x480"},     {"270P", "480x270"},   {"SIF", "352x240"}};
  for (const Case& c : cases) {
    EXPECT_EQ(asoni::SizeOfResolution(c.name), c.size);
    EXPECT_EQ(asoni::ResolutionOfSize(c.size), c.name);
  }
  // Case is ignored; names and sizes the table lacks pass unchanged.
  EXPECT_EQ(asoni::SizeOfResolution("1080p"), "1920x1080");
  // The capital X stands for a host that writes the size in another case; the name comes back in
  // the table's own spelling.
  EXPECT_EQ(asoni::ResolutionOfSize("1920X1080"), "1080P");
  // The match is on the whole text without trimming, so "1080P " with its trailing space is not
  // 1080P. 5MP, 3MP and 2MP have no size and must survive both calls, because they are also what a
  // profile stores and sends back.
  for (const char* other : {"5MP", "3MP", "2MP", "", "800x600", "1080P "}) {
    EXPECT_EQ(asoni::SizeOfResolution(other), other);
    EXPECT_EQ(asoni::ResolutionOfSize(other), other);
  }
}

// One reply holds the keys of both streams, and the index picks the suffix: index 0 reads bitrate1
// and gets 4000, while index 1 reads bitrate2, which is 512 here.
TEST(AsoniProfiles, SettingsOfBothStreams) {
  const generic::CProfileParser parser;
  const char* reply =
      "videosource=0\r\nVideoResolution1=1080P\r\nbitrate1=4000\r\nratecontrol1=2\r\nframerate1=15\r\n"
      "VideoGop1=30\r\nVideoResolution2=270P\r\nbitrate2=512\r\nratecontrol2=1\r\nframerate2=7.5\r\nVideoGop2=20\r\n";
  generic::CStreamProfile first, second;
  asoni::ParseProfileSettings(parser, reply, 0, kAll, &first);
  asoni::ParseProfileSettings(parser, reply, 1, kAll, &second);
  EXPECT_EQ(first.name, "Stream1");
  EXPECT_EQ(first.videoDimension, "1920x1080");
  EXPECT_EQ(first.bitrate, 4000);
  EXPECT_EQ(first.bitrateControl, "CBR");
  EXPECT_EQ(first.frameRate, 15);
  EXPECT_EQ(first.gop, 30);
  EXPECT_EQ(first.settingsText,
            "Compression format=-\r\nVideo dimension=1920x1080\r\nFrame rate=15\r\nBitrate control=CBR\r\n"
            "Bitrate=4000\r\nGOP=30\r\nQuality level=100\r\n");
  EXPECT_EQ(second.name, "Stream2");
  EXPECT_EQ(second.videoDimension, "480x270");
  EXPECT_EQ(second.bitrateControl, "VBR");
  // The fraction is kept when reading; the cut to an integer happens when a setting request is
  // built.
  EXPECT_EQ(second.frameRate, 7.5);
  // Only the marked lines.
  generic::CStreamProfile some;
  // A fresh profile, so no text is left from the earlier calls; mask 3 must leave out the other
  // five lines although their fields were read as well.
  asoni::ParseProfileSettings(parser, reply, 0, 1 | 2, &some);
  EXPECT_EQ(some.settingsText, "Video dimension=1920x1080\r\nFrame rate=15\r\n");
}

// Each case changes one thing in the reply for stream index 0 and names the rate control,
// dimension and bitrate expected afterwards. A key with a sign but no value counts as present and
// gives bitrate 0, while a key without its sign counts as absent and leaves 7. Both CR LF and '&'
// end a value.
TEST(AsoniProfiles, RateControlAndKeysTheReplyLacks) {
  const generic::CProfileParser parser;
  struct Case {
    const char* name;
    const char* reply;
    const char* control;
    const char* dimension;
    int bitrate;
  } cases[] = {
      {"2 is CBR", "ratecontrol1=2\r\n", "CBR", "old", 7},
      {"1 is VBR", "ratecontrol1=1\r\n", "VBR", "old", 7},
      {"another number is VBR", "ratecontrol1=3\r\n", "VBR", "old", 7},
      {"not a number is VBR", "ratecontrol1=x\r\n", "VBR", "old", 7},
      {"absent keys keep the fields", "", "keep", "old", 7},
      {"a name the table lacks stays", "VideoResolution1=5MP\r\n", "keep", "5MP", 7},
      {"another stream's keys are not read", "VideoResolution2=720P&bitrate2=9\r\n", "keep", "old", 7},
      {"a longer key is another key", "bitrate10=9\r\nbitrate1=5\r\n", "keep", "old", 5},
      {"truncated after the key", "bitrate1", "keep", "old", 7},
      {"truncated after the sign", "bitrate1=", "keep", "old", 0},
      {"ended by '&'", "VideoResolution1=VGA&bitrate1=64", "keep", "640x480", 64},
  };
  for (const Case& c : cases) {
    generic::CStreamProfile p;
    // The fields start with values that no reply in the table contains, so an untouched field can
    // be told from one that was written.
    p.bitrateControl = "keep";
    p.videoDimension = "old";
    p.bitrate = 7;
    asoni::ParseProfileSettings(parser, c.reply, 0, kAll, &p);
    EXPECT_EQ(p.bitrateControl, c.control) << c.name;
    EXPECT_EQ(p.videoDimension, c.dimension) << c.name;
    EXPECT_EQ(p.bitrate, c.bitrate) << c.name;
    // The flag is set for the empty reply too: it does not depend on any key being found.
    EXPECT_EQ(p.qualityFlag, 1) << c.name;
  }
  // An oversized value is cut, never written past the reader's buffer.
  const std::string huge = "VideoResolution1=" + std::string(5000, 'A') + "\r\n";
  // The name is not in the table and so passes through unchanged, which lets its length show the
  // cut: 5000 letters come back as 1023.
  generic::CStreamProfile p;
  asoni::ParseProfileSettings(parser, huge.c_str(), 0, kAll, &p);
  EXPECT_EQ(p.videoDimension, std::string(1023, 'A'));
}

// The large names need an explicit videosource=0: the empty reply gets the short list, so a
// missing key must not be taken as 0. The second stream has its own list, even on video source 0.
TEST(AsoniProfiles, TheFirstStreamOffersTheLargeNamesOnlyOnVideoSourceZero) {
  const generic::CProfileParser parser;
  struct Case {
    const char* reply;
    int stream;
    const char* dimensions;
  } cases[] = {
      {"videosource=0\r\n", 0, "5MP,3MP,2MP,1920x1080,1280x1024,1280x720,640x480"},
      {"videosource=1\r\n", 0, "1920x1080,1280x1024,1280x720,640x480"},
      {"", 0, "1920x1080,1280x1024,1280x720,640x480"},
      {"videosource=0\r\n", 1, "640x480,480x270,352x240"},
  };
  for (const Case& c : cases) {
    generic::CStreamProfile p;
    asoni::ParseProfileOptions(parser, c.reply, c.stream, kAll, &p);
    EXPECT_EQ(p.videoDimensionOptions, c.dimensions) << c.reply << c.stream;
    // The remaining lists are the same for both streams and each video source, so they are checked
    // outside the table.
    EXPECT_EQ(p.frameRateOptions, "1-15");
    EXPECT_EQ(p.bitrateOptions, "32-10000");
    EXPECT_EQ(p.bitrateControlOptions, "VBR,CBR");
    EXPECT_EQ(p.gopOptions, "2-40");
    EXPECT_EQ(p.qualityOptions, "0-100");
    // With the whole mask given, this text still holds the format line alone; the lists are read
    // from their own fields.
    EXPECT_EQ(p.optionsText, "Compression format=-\r\n");
  }
}

// Each case applies a short settings text to a stored profile and compares the whole request, so
// the order of the keys and the closing '&' are checked too.
TEST(AsoniProfiles, TheSettingRequest) {
  const generic::CProfileParser parser;
  generic::CStreamProfile current;
  // These values fill the request wherever a case does not name a key: 1080P, 4000, 1 for VBR, 15
  // and 30.
  current.videoDimension = "1920x1080";
  current.bitrate = 4000;
  current.frameRate = 15;
  current.bitrateControl = "VBR";
  current.gop = 30;
  // Differs from current only in its dimension, so the drop from 25 to 10 in its case comes from
  // the stored 5MP alone, with no dimension in the settings text.
  generic::CStreamProfile fiveMp = current;
  fiveMp.videoDimension = "5MP";
  struct Case {
    const char* name;
    const generic::CStreamProfile* profile;
    const char* settings;
    int index;
    const char* request;
  } cases[] = {
      {"720P at 25", &current, "Video dimension=1280x720\r\nFrame rate=25\r\n", 0,
       "vb.htm?VideoResolution1=720P&bitrate1=4000&ratecontrol1=1&framerate1=25&VideoGop1=30&"},
      {"5MP caps the frame rate", &fiveMp, "Frame rate=25\r\n", 0,
       "vb.htm?VideoResolution1=5MP&bitrate1=4000&ratecontrol1=1&framerate1=10&VideoGop1=30&"},
      {"5MP named by the host", &current, "Video dimension=5mp\r\nFrame rate=12\r\n", 0,
       "vb.htm?VideoResolution1=5mp&bitrate1=4000&ratecontrol1=1&framerate1=10&VideoGop1=30&"},
      {"CBR and the second stream", &current, "Bitrate control=CBR\r\nBitrate=800\r\nGOP=10\r\n", 1,
       "vb.htm?VideoResolution2=1080P&bitrate2=800&ratecontrol2=2&framerate2=15&VideoGop2=10&"},
      {"vbr in lower case", &current, "Bitrate control=vbr\r\n", 0,
       "vb.htm?VideoResolution1=1080P&bitrate1=4000&ratecontrol1=1&framerate1=15&VideoGop1=30&"},
      {"format and quality change nothing", &current, "Compression format=H.264\r\nQuality level=5\r\n", 0,
       "vb.htm?VideoResolution1=1080P&bitrate1=4000&ratecontrol1=1&framerate1=15&VideoGop1=30&"},
      {"a fractional rate is cut", &current, "Frame rate=7.9\r\n", 0,
       "vb.htm?VideoResolution1=1080P&bitrate1=4000&ratecontrol1=1&framerate1=7&VideoGop1=30&"},
      {"a huge rate is bounded", &current, "Frame rate=1e300\r\n", 0,
       "vb.htm?VideoResolution1=1080P&bitrate1=4000&ratecontrol1=1&framerate1=1000&VideoGop1=30&"},
      {"a size outside the table goes as it is, encoded", &current, "Video dimension=800x600 &x=1\r\n", 0,
       "vb.htm?VideoResolution1=800x600%20&bitrate1=4000&ratecontrol1=1&framerate1=15&VideoGop1=30&"},
      {"a name with query characters is encoded", &current, "Video dimension=a=b?c/d\r\n", 0,
       "vb.htm?VideoResolution1=a%3Db%3Fc%2Fd&bitrate1=4000&ratecontrol1=1&framerate1=15&VideoGop1=30&"},
  };
  // The 5MP limit looks at the resolution to be sent and ignores case: "5mp" named in the settings
  // lowers 12 to 10 and goes out as typed. In "800x600 &x=1" the value ends at the '&', so x=1
  // never reaches the request, and the space before it becomes %20.
  for (const Case& c : cases)
    EXPECT_EQ(asoni::BuildSettingRequest(parser, *c.profile, c.settings, c.index), c.request) << c.name;
  // Index 1 gives the keys with suffix 2. They are bare, without '=', which makes the request a
  // read, and there is no closing '&' as in a setting.
  EXPECT_EQ(asoni::RefreshRequest(1), "vb.htm?VideoResolution2&bitrate2&ratecontrol2&framerate2&VideoGop2");
}

}  // namespace
