// Framework B's INI stream profiles: the profile names of a model section and the option-ranges
// text of a codec name.
#include "framework_b/ini_profiles.h"

#include <gtest/gtest.h>

namespace {

using Names = std::vector<std::string>;

TEST(FwbIniProfiles, NamesOfAModelSection) {
  const platform::IniDocument doc = platform::IniDocument::Parse(
      "[resolution]\nresolution_count=2\nresolution1=1080p\nresolution2=720p\n"
      "[model1]\nname=A\nstream_count=3\nrtsp.url.h.264=h264\n"
      "[model2]\nname=B\nrtsp.url.h.264=h264\nrtsp.url.h.264.720p=h264_720\nrtsp.url.mjpeg=mjpeg\n"
      "[model3]\nname=C\nprofile_count=2\nrtsp.url.h.264=x\n"
      "[model4]\nname=D\nrtsp.url.mpeg4=\nrtsp.url.mpeg4.1080p=m1080\nrtsp.url.custom.720p=c720\n"
      "[model5]\nname=E\n");
  const Names entries = fwb::ResolutionEntryNames(doc, "resolution", 2);
  ASSERT_EQ(entries, (Names{"1080p", "720p"}));
  struct Case {
    int model;
    Names expected;
  } cases[] = {
      {1, {"Stream1", "Stream2", "Stream3"}},  // whatever codec keys exist
      {2, {"H.264", "H.264 720p", "MJPEG"}},
      {3, {"Profile1", "Profile2"}},
      // An empty codec key gives no profile of its own, but its resolution entries still count.
      {4, {"MPEG4 1080p", "720p"}},
      {5, {}},
      {9, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(fwb::IniProfileNames(doc, c.model, entries), c.expected) << c.model;

  fwb::CProfileParser profiles('=', ',', "\r\n@#,;&");
  EXPECT_EQ(fwb::LoadProfilesFromIni(doc, 2, entries, &profiles), 3);
  EXPECT_EQ(profiles.GetProfile(1)->name, "H.264 720p");
  EXPECT_EQ(fwb::LoadProfilesFromIni(doc, 5, entries, &profiles), 0);
  // Entries stop at the first missing one; a count of 0 gives none.
  EXPECT_EQ(fwb::ResolutionEntryNames(doc, "resolution", 5), entries);
  EXPECT_TRUE(fwb::ResolutionEntryNames(doc, "substream", 3).empty());
}

// A settings file's count of numbered streams or profiles names that many with nothing behind
// each to stop at: a count beyond any camera's is cut to 64.
TEST(FwbIniProfiles, NumberedCountsAreCutTo64) {
  const struct {
    const char* key;
    const char* count;
    const char* word;
    int expected;
  } cases[] = {
      {"stream_count", "64", "Stream", 64},       {"stream_count", "65", "Stream", 64},
      {"stream_count", "2147483647", "Stream", 64}, {"profile_count", "65", "Profile", 64},
      {"profile_count", "2147483647", "Profile", 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.count);
    const platform::IniDocument doc =
        platform::IniDocument::Parse(std::string("[model1]\nname=A\n") + c.key + "=" + c.count + "\n");
    const Names names = fwb::IniProfileNames(doc, 1, {});
    ASSERT_EQ(names.size(), static_cast<size_t>(c.expected));
    EXPECT_EQ(names.back(), c.word + std::to_string(c.expected));
    fwb::CProfileParser profiles('=', ',', "\r\n@#,;&");
    EXPECT_EQ(fwb::LoadProfilesFromIni(doc, 1, {}, &profiles), c.expected);
  }
}

TEST(FwbIniProfiles, OptionRangesByCodecName) {
  fwb::CProfileParser profiles('=', ',', "\r\n@#,;&");
  auto p = std::make_unique<fwb::CStreamProfile>();
  p->name = "MJPEG";
  p->videoDimensionOptions = "640x480,320x240";
  p->frameRateOptions = "1-30";
  p->bitrateOptions = "64-4096";
  p->qualityOptions = "1-5";
  p->qualityFlag = 1;
  profiles.AddProfile(std::move(p));
  int size = 0;
  // MJPEG has no bitrate line: with only the bitrate bit the text is empty.
  EXPECT_EQ(fwb::GetProfileCapSize(profiles, 0, "MJPEG", 0x20, &size), E_FAIL);
  ASSERT_EQ(fwb::GetProfileCapSize(profiles, 0, "H.264", 0x20, &size), S_OK);
  EXPECT_EQ(size, static_cast<int>(std::strlen("Bitrate=64-4096\r\n")) + 1);
  char text[128] = {};
  ASSERT_EQ(fwb::GetProfileCap(profiles, 0, "MJPEG", 0x1 | 0x2 | 0x8 | 0x20, text, sizeof text), S_OK);
  EXPECT_STREQ(text, "Video dimension=640x480,320x240\r\nFrame rate=1-30\r\nQuality level=1-5\r\n");
  ASSERT_EQ(fwb::GetProfileCap(profiles, 0, "H.264", 0x8 | 0x20 | 0x1, text, 20), S_OK);
  EXPECT_STREQ(text, "Video dimension=640");  // cut to size - 1
  EXPECT_EQ(fwb::GetProfileCapSize(profiles, 1, "MJPEG", 1, &size), E_INVALIDARG);
  EXPECT_EQ(fwb::GetProfileCap(profiles, -1, "MJPEG", 1, text, 10), E_INVALIDARG);
  EXPECT_EQ(fwb::GetProfileCapSize(profiles, 0, "MJPEG", 1, nullptr), E_POINTER);
  EXPECT_EQ(fwb::GetProfileCap(profiles, 0, "MJPEG", 1, nullptr, 10), E_POINTER);
}

}  // namespace
