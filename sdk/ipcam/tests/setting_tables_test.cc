// The settings exports' index tables and point texts: masks to index numbers and back.
#include "setting_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// Bits 0 to 31 are looked up, and the sizes do not grow with the bit number: bit 31 is smaller
// than bit 8. A number just outside either end gives no size.
TEST(SettingTables, ResolutionSizes) {
  struct Case {
    int bit;
    std::optional<ResolutionSize> size;
  } cases[] = {{0, ResolutionSize{160, 112}},
               {8, ResolutionSize{352, 288}},
               {14, ResolutionSize{704, 240}},
               {17, ResolutionSize{704, 576}},
               {29, ResolutionSize{2560, 2048}},
               {31, ResolutionSize{176, 128}},
               {-1, std::nullopt},
               {32, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(ResolutionSizeOfBit(c.bit), c.size) << c.bit;
}

TEST(SettingTables, VideoIndex) {
  _tagCgiVideoSettings pal{};
  pal.standard = 2;
  // Standard 2 selects this mask. The NTSC mask is filled as well, to show that it is ignored.
  pal.palResolutions = 0x20104;  // bits 2, 8, 17
  pal.ntscResolutions = 0x842;
  pal.resolution = 256;
  pal.qualities = 0x1B;  // bits 0, 1, 3, 4
  pal.quality = 8;
  const VideoIndexTables t = BuildVideoIndex(pal);
  // Indexes count only the bits that are set, from the lowest up, and each maps to the bit's
  // value: 4, 256 and 131072 become 0, 1 and 2. The current 256 is therefore index 1.
  EXPECT_EQ(t.resolutions, (std::map<int, int>{{0, 4}, {1, 256}, {2, 131072}}));
  EXPECT_EQ(t.currentResolution, 1);
  // Sizes share the resolution's index: index 2 is bit 17, which is 704 by 576.
  EXPECT_EQ(t.sizes.at(2), (ResolutionSize{704, 576}));
  EXPECT_EQ(t.qualities, (std::map<int, int>{{0, 1}, {1, 2}, {2, 8}, {3, 16}}));
  EXPECT_EQ(t.currentQuality, 2);

  // A zero mask still gives one entry of value 0, but an unknown standard gives none. A current
  // value that is not offered, such as quality 32 against mask 31, falls back to index 0. Bit 31
  // makes the int negative and must still be found.
  struct Case {
    const char* name;
    int standard, ntsc, pal, resolution, qualities, quality;
    std::map<int, int> resolutions, qualityTable;
    int currentResolution, currentQuality;
  } cases[] = {
      {"NTSC mask",
       1,
       0x842,
       0,
       2048,
       31,
       32,
       {{0, 2}, {1, 64}, {2, 2048}},
       {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 16}},
       2,
       0},
      {"zero mask", 2, 0x842, 0, 4, 0, 1, {{0, 0}}, {{0, 0}}, 0, 0},
      {"unknown standard: no resolutions", 0, 0x842, 0x842, 2, 1, 1, {}, {{0, 1}}, 0, 0},
      {"current not offered", 1, 0x40, 0, 2, 2, 1, {{0, 64}}, {{0, 2}}, 0, 0},
      {"bit 31",
       1,
       static_cast<int>(0x80000000u),
       0,
       static_cast<int>(0x80000000u),
       0,
       0,
       {{0, static_cast<int>(0x80000000u)}},
       {{0, 0}},
       0,
       0},
  };
  for (const Case& c : cases) {
    _tagCgiVideoSettings v{};
    v.standard = c.standard;
    v.ntscResolutions = c.ntsc;
    v.palResolutions = c.pal;
    v.resolution = c.resolution;
    v.qualities = c.qualities;
    v.quality = c.quality;
    const VideoIndexTables r = BuildVideoIndex(v);
    EXPECT_EQ(r.resolutions, c.resolutions) << c.name;
    // Every resolution entry has a size entry, even the single 0 of an empty mask.
    EXPECT_EQ(r.sizes.size(), c.resolutions.size()) << c.name;
    EXPECT_EQ(r.qualities, c.qualityTable) << c.name;
    EXPECT_EQ(r.currentResolution, c.currentResolution) << c.name;
    EXPECT_EQ(r.currentQuality, c.currentQuality) << c.name;
  }
}

TEST(SettingTables, ProtocolIndex) {
  const ProtocolIndexTable t = BuildProtocolIndex(0x30, 32);  // bits 4 and 5
  // Unlike the video tables, this one begins with an entry of value 0 whatever the mask holds, so
  // bit 4 gets index 1 and bit 5 index 2.
  EXPECT_EQ(t.protocols, (std::map<int, int>{{0, 0}, {1, 16}, {2, 32}}));
  EXPECT_EQ(t.current, 2);
  // No index is given for a protocol that is not offered, since 0 would name the real first entry.
  EXPECT_EQ(BuildProtocolIndex(0x30, 64).current, std::nullopt);
  EXPECT_EQ(BuildProtocolIndex(0, 0).protocols, (std::map<int, int>{{0, 0}}));
  // Bits above 26 are not protocols.
  EXPECT_EQ(BuildProtocolIndex(static_cast<int>(0xF8000000u), 0).protocols.size(), 1u);
  // The mask has bits 0, 2 to 6 and 24 set. Bit 24 is the seventh of them and, after the leading 0
  // entry, gets index 7.
  EXPECT_EQ(BuildProtocolIndex(0x100007D, 0x1000000).current, 7);
}

// The text ends at the given length or at an earlier NUL: 12:gatehouse cut to 6 characters is
// 12:gat, so the name is gat. Without afterColon the number is still read, but the name is the
// whole text.
TEST(SettingTables, PointTexts) {
  struct Case {
    const char* name;
    std::string text;
    unsigned length;
    bool afterColon;
    int point;
    std::string pointName;
  } cases[] = {
      {"point and name", "3:gate", 6, true, 3, "gate"},
      {"point alone", "3", 1, true, 3, ""},
      {"no number", "gate", 4, true, 0, ""},
      {"length cuts the text", "12:gatehouse", 6, true, 12, "gat"},
      {"a NUL before the length", std::string("4:ab\0cd", 7), 7, true, 4, "ab"},
      {"name cut to 39", "1:" + std::string(60, 'n'), 62, true, 1, std::string(39, 'n')},
      {"remove takes the whole text", "5:old", 5, false, 5, "5:old"},
      {"zero length", "7:x", 0, true, 0, ""},
  };
  for (const Case& c : cases) {
    const PtzPointText p = ParsePointText(c.text.data(), c.length, c.afterColon);
    EXPECT_EQ(p.point, c.point) << c.name;
    EXPECT_EQ(p.name, c.pointName) << c.name;
  }
  // A null text is not read even when the length claims 5 characters.
  EXPECT_EQ(ParsePointText(nullptr, 5, true).point, 0);
}

}  // namespace
