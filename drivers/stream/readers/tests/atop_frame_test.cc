// The Atop header, the H.263 picture start and the source-format sizes, with the bad inputs.
#include <gtest/gtest.h>

#include <vector>

#include "stream_readers/atop_frame.h"

namespace {

using namespace stream_readers;

// Hand-made byte rows go through the Atop parsers and the results are compared with the values
// listed beside them. The first test builds a 22-byte header from four length bytes and byte 15;
// the second passes short H.263 frames to the start check and the size lookup.
TEST(AtopFrame, HeaderLengthAndKeyBit) {
  struct Case {
    // Least significant byte first and signed: 01 D2 0F 00 is 0x0FD201, or 1036801, and four FF
    // bytes give -1.
    std::vector<uint8_t> lengthBytes;
    // The key flag follows bit 0x04: 0x04 and 0x0C are key, 0x08 is not.
    uint8_t byte15;
    int64_t length;
    bool key;
  } cases[] = {
      {{0x10, 0x00, 0x00, 0x00}, 0x04, 16, true},
      {{0x01, 0x02, 0x00, 0x00}, 0x00, 0x0201, false},
      {{0x00, 0x00, 0x00, 0x00}, 0x08, 0, false},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0x0C, -1, true},
      {{0x01, 0xD2, 0x0F, 0x00}, 0x00, 1036801, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> h(22, 0);
    std::copy(c.lengthBytes.begin(), c.lengthBytes.end(), h.begin());
    h[15] = c.byte15;
    auto parsed = ParseAtopHeader(h);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->length, c.length);
    EXPECT_EQ(parsed->key, c.key);
  }
  // One byte short of a header, so nothing is parsed.
  EXPECT_FALSE(ParseAtopHeader(std::vector<uint8_t>(21, 0)));
}

TEST(AtopFrame, PictureStartAndSize) {
  struct Case {
    // The format sits in bits 2 to 4 of the fifth byte: 0xEF still gives 3, so 352x288.
    std::vector<uint8_t> frame;
    bool start;
    int width, height;  // 0: no size
  } cases[] = {
      {{0x00, 0x00, 0x80, 0x00, 4 << 2}, true, 352, 240},
      {{0x00, 0x00, 0x83, 0x00, 1 << 2}, true, 128, 96},
      {{0x00, 0x00, 0x80, 0x00, 2 << 2}, true, 176, 144},
      {{0x00, 0x00, 0x80, 0x00, (3 << 2) | 0xE3}, true, 352, 288},
      {{0x00, 0x00, 0x80, 0x00, 5 << 2}, true, 640, 480},
      {{0x00, 0x00, 0x80, 0x00, 6 << 2}, true, 704, 240},
      {{0x00, 0x00, 0x80, 0x00, 7 << 2}, true, 704, 288},
      {{0x00, 0x00, 0x80, 0x00, 0x00}, true, 0, 0},  // format 0
      {{0x00, 0x00, 0x84}, false, 0, 0},             // truncated, no start code
      {{0x00, 0x01, 0x80, 0x00, 4 << 2}, false, 352, 240},
      {{}, false, 0, 0},
  };
  for (const Case& c : cases) {
    // Start and size are independent: 00 01 80 is no start, yet its format still gives 352x240.
    EXPECT_EQ(HasH263PictureStart(c.frame), c.start);
    auto size = AtopPictureSize(c.frame);
    if (c.width == 0) {
      EXPECT_FALSE(size);
    } else {
      ASSERT_TRUE(size);
      EXPECT_EQ(size->width, c.width);
      EXPECT_EQ(size->height, c.height);
    }
  }
}

}  // namespace
