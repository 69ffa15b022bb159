// The PTZ record writer: every field of a row reaches the host's record, the host's own area is
// never written, and the text pointer only when one is given.
#include "common/ptz_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(PtzRecord, CapsHelpersSetTheListedBytes) {
  struct Case {
    const char* name;
    netdev::PtzCaps caps;
    const char* expected;  // one digit per byte
  };
  // The fifth row sets bytes 0, 2, 4, 5, 8 and 10, the last two through the named constants. In
  // the sixth only 15 lies within 0..15, so -1 and 16 must not write anywhere.
  const Case cases[] = {
      {"none", netdev::PtzCapsFirst(0), "0000000000000000"},
      {"the six motions", netdev::PtzCapsFirst(6), "1111110000000000"},
      {"all sixteen", netdev::PtzCapsFirst(16), "1111111111111111"},
      {"more than sixteen is all", netdev::PtzCapsFirst(40), "1111111111111111"},
      {"listed indexes", netdev::PtzCapsAt({0, 2, 4, 5, PTZ_CAP_FOCUS, PTZ_CAP_AUTOPAN_START}), "1010110010100000"},
      {"indexes outside the record are ignored", netdev::PtzCapsAt({-1, 15, 16}), "0000000000000001"},
  };
  for (const Case& c : cases) {
    std::string bytes;
    // Adding to '0' shows the stored value itself, so a byte other than 0 or 1 would spoil the
    // string.
    for (BYTE b : c.caps) bytes += static_cast<char>('0' + b);
    EXPECT_EQ(bytes, c.expected) << c.name;
  }
}

TEST(PtzRecord, TheWriterFillsEveryFieldAndLeavesTheHostArea) {
  // The speeds and the preset count all differ, so two swapped fields can't go unnoticed.
  static constexpr netdev::PtzRecord kRow{.caps = netdev::PtzCapsAt({1, 3, 14}),
                                         .pan = {.min = 1, .max = 8, .initial = 4},
                                         .tilt = {.min = 2, .max = 6, .initial = 3},
                                         .presets = 78};
  static const char kText[] = "model";
  static const char kOld[] = "old";
  for (bool withText : {false, true}) {
    SCOPED_TRACE(withText ? "with a text" : "without a text");
    _tagPTZINFO info;
    // Each byte starts as 0x5a, which is 90 and none of the expected values: a field left
    // unwritten shows up, and so does a write into the host's area.
    std::memset(&info, 0x5a, sizeof info);
    // Set after the fill, which would overwrite it. Without a text this pointer has to survive.
    info.pText = kOld;
    if (withText)
      netdev::WritePtzInfo(kRow, kText, &info);
    else
      netdev::WritePtzInfo(kRow, &info);
    for (BYTE b : info.hostArea) EXPECT_EQ(b, 0x5a);
    EXPECT_EQ(0, std::memcmp(info.caps, kRow.caps.data(), sizeof info.caps));
    EXPECT_EQ(info.panSpeedMin, 1);
    EXPECT_EQ(info.panSpeedMax, 8);
    EXPECT_EQ(info.panSpeedDefault, 4);
    EXPECT_EQ(info.tiltSpeedMin, 2);
    EXPECT_EQ(info.tiltSpeedMax, 6);
    EXPECT_EQ(info.tiltSpeedDefault, 3);
    EXPECT_EQ(info.presetCount, 78);
    EXPECT_EQ(info.pText, withText ? kText : kOld);
  }
  // Both overloads have to return before they touch the record.
  netdev::WritePtzInfo(kRow, nullptr);  // a null record is left alone
  netdev::WritePtzInfo(kRow, kText, nullptr);
}

}  // namespace
