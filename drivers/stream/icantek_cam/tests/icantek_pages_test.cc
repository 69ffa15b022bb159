// The iCanTek description and settings pages: product codes and families, and the settings values
// with the pages that lack them or carry them malformed.
#include <gtest/gtest.h>

#include <string>

#include "icantek_pages.h"

namespace {

using namespace icantek;

// The codes are decimal in the reply: 261 is 0x105 and 513 is 0x201. A negative number is still
// read here; ModelOfProductCode is what turns it away.
TEST(IcantekPages, ProductCodeTable) {
  struct Case {
    std::string reply;
    std::optional<int> code;
  } cases[] = {
      {"a=iCanView p261 \r\n", 261},
      {"x\r\na=Server p513 ", 513},
      {"a=x p0 ", 0},
      {"a=x p-3 ", -3},
      {"a= p261 ", std::nullopt},  // no word
      {"a=x q261 ", std::nullopt},
      {"a=x p", std::nullopt},
      {"a=x pabc", std::nullopt},
      {"", std::nullopt},
      {"a=x p99999999999999999999 ", std::nullopt},  // over-long number
  };
  // Whole optionals are compared, so a code of 0 stays distinct from no code.
  for (const Case& c : cases) EXPECT_EQ(ParseProductCode(c.reply), c.code) << c.reply;
}

// Covers the three outcomes: a listed code, an unlisted one inside a family (0x1FF, 0x208), and
// one with no model. 0x001 falls below the family range, 0x501 and -1 above it.
TEST(IcantekPages, ModelTable) {
  struct Case {
    int code;
    const char* text;  // nullptr: no model
    int channels;
  } cases[] = {
      {0x105, "iCanTek - iCanView220/260", 0}, {0x133, "iCanTek - iCanView392MP", 0},
      {0x201, "iCanTek - iCanServer440", 4},   {0x202, "iCanTek - iCanServer410", 1},
      {0x302, "iCanTek - iCanServer440R_A", 4}, {0x404, "iCanTek - DVR930", 0},
      {0x1FF, "iCanTek - Unknown", 0},         {0x208, "iCanTek - Unknown", 0},
      {0, nullptr, 0},                         {0x501, nullptr, 0},
      {0x001, nullptr, 0},                     {-1, nullptr, 0},
  };
  for (const Case& c : cases) {
    auto m = ModelOfProductCode(c.code);
    if (!c.text) {
      EXPECT_FALSE(m) << c.code;
      continue;
    }
    // ASSERT stops the test here, since the next checks dereference m.
    ASSERT_TRUE(m) << c.code;
    EXPECT_EQ(m->text, c.text);
    EXPECT_EQ(m->channels, c.channels);
  }
}

TEST(IcantekPages, SettingsValues) {
  // All the keys share one page, which shows that each picks up its own CVAL and not a
  // neighbour's.
  const std::string page =
      "<ITEM><CNAME>Contrast</CNAME><CVAL>40</CVAL></ITEM><ITEM><CNAME>Brightness</CNAME><CVAL>55</CVAL></ITEM>"
      "<ITEM><CNAME>Saturation</CNAME><CVAL>60</CVAL></ITEM><ITEM><CNAME>Hue</CNAME><CVAL>5</CVAL></ITEM>"
      "<ITEM><CNAME>Video_Encoding_Type</CNAME><CVAL>H264 Main</CVAL></ITEM>"
      "<ITEM><CNAME>Video_Size</CNAME><CVAL>640 x 480</CVAL></ITEM>"
      "<ITEM><CNAME>Frame_Rate</CNAME><CVAL>7.5 Frames</CVAL></ITEM>"
      "<ITEM><CNAME>Audio_Rate</CNAME><CVAL>32K-Audio</CVAL></ITEM>";
  auto v = ParseSettings(page);
  EXPECT_EQ(v.image[0], 40);
  EXPECT_EQ(v.image[1], 55);
  EXPECT_EQ(v.image[2], 60);
  EXPECT_EQ(v.image[3], 5);
  EXPECT_TRUE(v.hasEncoding);
  EXPECT_EQ(v.encoding, "H264 Main");
  // Guards the dereference of v.size that follows.
  ASSERT_TRUE(v.size);
  EXPECT_EQ(*v.size, std::make_pair(640, 480));
  // 7.5 has an exact binary form, so plain equality holds.
  EXPECT_EQ(v.frameRate, 7.5);
  EXPECT_EQ(v.audioRateK, 32);
}

// Each row damages one value or leaves it out and expects an empty optional; the last row is a
// good audio rate with a number other than the 32 used above.
TEST(IcantekPages, SettingsBadValues) {
  struct Case {
    const char* name;
    std::string page;
    // hasSize expects the key to be present, the other four a value that could be read. That is
    // why "0 x 480" has hasSize true and size false.
    bool hasSize, size, rate, audio, contrast;
  } cases[] = {
      {"empty", "", false, false, false, false, false},
      {"keys without CVAL", "Contrast Video_Size Frame_Rate Audio_Rate", true, false, false, false, false},
      {"size unreadable", "Video_Size<CVAL>big</CVAL>", true, false, false, false, false},
      {"size zero", "Video_Size<CVAL>0 x 480</CVAL>", true, false, false, false, false},
      {"rate zero", "Frame_Rate<CVAL>0 Frames</CVAL>", false, false, false, false, false},
      {"rate text", "Frame_Rate<CVAL>nan Frames</CVAL>", false, false, false, false, false},
      {"contrast not a number", "Contrast<CVAL>4x</CVAL>", false, false, false, false, false},
      {"CVAL never closed", "Contrast<CVAL>40", false, false, false, false, false},
      {"CVAL over-long", "Contrast<CVAL>" + std::string(100, '1') + "</CVAL>", false, false, false, false, false},
      {"audio other", "Audio_Rate<CVAL>64K-Audio</CVAL>", false, false, false, true, false},
  };
  // The 100-digit contrast fails on the CVAL length limit, before its digits are looked at. "nan
  // Frames" passes strtod and is refused by the finite test.
  for (const Case& c : cases) {
    auto v = ParseSettings(c.page);
    EXPECT_EQ(v.hasSize, c.hasSize) << c.name;
    EXPECT_EQ(v.size.has_value(), c.size) << c.name;
    EXPECT_EQ(v.frameRate.has_value(), c.rate) << c.name;
    EXPECT_EQ(v.audioRateK.has_value(), c.audio) << c.name;
    // Contrast stands in for the four image values, which ParseSettings reads in one loop.
    EXPECT_EQ(v.image[0].has_value(), c.contrast) << c.name;
  }
}

}  // namespace
