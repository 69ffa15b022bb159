// G.711 conversions: the fixed vectors of the variants, the whole A-law range against libspandsp's
// G.711, and the buffer forms' counts.
#include "framework_b/g711.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <vector>

namespace {

// The two step borders tell one's complement from plain negation. With G.711's mu-law bias of 132,
// 31612 gives 31744 and opens the top step, while -31612 becomes 31611, gives 31743 and stays one
// step lower, hence 0x01 and not 0x00.
TEST(G711, FixedVectors) {
  struct Case {
    const char* name;
    uint8_t (*fn)(int);
    int sample;
    uint8_t code;
  } cases[] = {
      {"ulaw zero", G711_LinearToUlaw, 0, 0xFF},
      {"ulaw minus one", G711_LinearToUlaw, -1, 0x7F},
      {"ulaw max", G711_LinearToUlaw, 32767, 0x80},
      {"ulaw min", G711_LinearToUlaw, -32768, 0x00},
      {"ulaw negative step border, one's complement", G711_LinearToUlaw, -31612, 0x01},
      {"ulaw positive step border", G711_LinearToUlaw, 31612, 0x80},
      {"alaw zero", G711_LinearToAlaw, 0, 0xD5},
      {"alaw minus one", G711_LinearToAlaw, -1, 0x55},
      {"alaw max", G711_LinearToAlaw, 32767, 0xAA},
      {"alaw min", G711_LinearToAlaw, -32768, 0x2A},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.sample), c.code) << c.name;
}

TEST(G711, DecodeRanges) {
  // alawMin starts above any 16-bit magnitude, so the first code replaces it. A-law has no zero
  // level, its smallest magnitude being 8, while mu-law has two codes for 0.
  int ulawMax = 0, alawMax = 0, alawMin = 1 << 20;
  for (int code = 0; code < 256; ++code) {
    ulawMax = std::max(ulawMax, std::abs(G711_UlawToLinear(static_cast<uint8_t>(code))));
    int a = std::abs(G711_AlawToLinear(static_cast<uint8_t>(code)));
    alawMax = std::max(alawMax, a);
    alawMin = std::min(alawMin, a);
  }
  EXPECT_EQ(ulawMax, 32124);
  EXPECT_EQ(G711_UlawToLinear(0xFF), 0);
  EXPECT_EQ(G711_UlawToLinear(0x7F), 0);
  EXPECT_EQ(alawMax, 32256);
  EXPECT_EQ(alawMin, 8);
}

TEST(G711, AlawMatchesLibspandspOverEveryValue) {
  // ASSERT ends the test at the first difference, so a wrong encoder reports one sample instead of
  // up to 65536.
  for (int s = -32768; s <= 32767; ++s) ASSERT_EQ(G711_LinearToAlaw(s), linear_to_alaw(s)) << s;
  for (int code = 0; code < 256; ++code)
    ASSERT_EQ(G711_AlawToLinear(static_cast<uint8_t>(code)), alaw_to_linear(static_cast<uint8_t>(code)))
        << code;
}

TEST(G711, UlawRoundTripsEveryCode) {
  for (int code = 0; code < 256; ++code) {
    if (code == 0x7F) continue;  // negative zero decodes to 0, which encodes as positive zero
    EXPECT_EQ(G711_LinearToUlaw(G711_UlawToLinear(static_cast<uint8_t>(code))), code) << code;
  }
}

TEST(G711, LawConversionsKeepTheLevel) {
  // Each converted code decodes within one step of the original level, and keeps its sign.
  for (int code = 0; code < 256; ++code) {
    int a = G711_AlawToLinear(static_cast<uint8_t>(code));
    int u = G711_UlawToLinear(G711_AlawToUlaw(static_cast<uint8_t>(code)));
    EXPECT_LE(std::abs(a - u), std::max(16, std::abs(a) / 8)) << "A-law " << code;
    // Bit 7 is the sign in both laws, set for positive, so it can be compared without decoding.
    EXPECT_EQ(code & 0x80, G711_AlawToUlaw(static_cast<uint8_t>(code)) & 0x80);
    int u2 = G711_UlawToLinear(static_cast<uint8_t>(code));
    int a2 = G711_AlawToLinear(G711_UlawToAlaw(static_cast<uint8_t>(code)));
    // The floor of 16 serves the quiet end: mu-law 0xFF is 0, which allows nothing by itself, yet
    // its A-law code 0xD5 decodes to 8. At the loud end 0x00 is -32124 and comes back as -32256,
    // 132 apart where 4015 is allowed.
    EXPECT_LE(std::abs(u2 - a2), std::max(16, std::abs(u2) / 8)) << "mu-law " << code;
  }
  // The ends of G.711's tables.
  EXPECT_EQ(G711_AlawToUlaw(0xD5), 0xFE);
  EXPECT_EQ(G711_AlawToUlaw(0xAA), 0x80);
  EXPECT_EQ(G711_UlawToAlaw(0xFF), 0xD5);
  EXPECT_EQ(G711_UlawToAlaw(0x80), 0xAA);
  EXPECT_EQ(G711_UlawToAlaw(0x00), 0x2A);
}

TEST(G711, BufferCounts) {
  // Low byte first, these are 0, -1, 32767 and -32768. Seven bytes hold three whole samples, so
  // the half of the fourth must give no code.
  const uint8_t pcm[8] = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80};
  uint8_t codes[8];
  std::fill(std::begin(codes), std::end(codes), 0xEE);
  EXPECT_EQ(G711_EncodeUlawBuffer(codes, pcm, 7), 3u);
  EXPECT_EQ(codes[0], 0xFF);
  EXPECT_EQ(codes[1], 0x7F);
  EXPECT_EQ(codes[2], 0x80);
  EXPECT_EQ(codes[3], 0xEE);  // never past the count
  EXPECT_EQ(G711_EncodeAlawBuffer(codes, pcm, 8), 4u);
  EXPECT_EQ(codes[3], G711_LinearToAlaw(-32768));
  EXPECT_EQ(G711_EncodeAlawBuffer(codes, pcm, 0), 0u);
  EXPECT_EQ(G711_EncodeAlawBuffer(codes, pcm, 1), 0u);
  EXPECT_EQ(G711_EncodeUlawBuffer(nullptr, pcm, 8), 0u);

  uint8_t out[8];
  std::fill(std::begin(out), std::end(out), 0xEE);
  const uint8_t ulaw[3] = {0x80, 0x7F, 0x00};
  EXPECT_EQ(G711_DecodeUlawBuffer(out, ulaw, 3), 6u);
  EXPECT_EQ(static_cast<int16_t>(out[0] | out[1] << 8), 32124);
  // The bytes 0x84 and 0x82 join to 33412 as an int; the cast to 16 bits turns that into -32124.
  EXPECT_EQ(static_cast<int16_t>(out[4] | out[5] << 8), -32124);
  EXPECT_EQ(out[6], 0xEE);
  EXPECT_EQ(G711_DecodeAlawBuffer(out, ulaw, 0), 0u);
  EXPECT_EQ(G711_DecodeAlawBuffer(out, nullptr, 3), 0u);

  // In place: codes at the front of the buffer they are decoded into.
  std::vector<uint8_t> buf = {0xD5, 0x2A, 0xAA, 0, 0, 0};
  // Each code grows to two bytes, so a plain forward walk would write the first sample's high byte
  // over buf[1] before the code 0x2A there was read.
  EXPECT_EQ(G711_DecodeAlawBuffer(buf.data(), buf.data(), 3), 6u);
  EXPECT_EQ(static_cast<int16_t>(buf[0] | buf[1] << 8), 8);
  EXPECT_EQ(static_cast<int16_t>(buf[2] | buf[3] << 8), -32256);
  EXPECT_EQ(static_cast<int16_t>(buf[4] | buf[5] << 8), 32256);

  uint8_t x[2] = {0xD5, 0xAA};
  EXPECT_EQ(G711_AlawToUlawBuffer(x, x, 2), 2u);
  EXPECT_EQ(x[0], 0xFE);
  // 0xFE and 0xFF both convert to 0xD5, so the way back restores the first code although it did
  // not pass through 0xFF.
  EXPECT_EQ(G711_UlawToAlawBuffer(x, x, 2), 2u);
  EXPECT_EQ(x[0], 0xD5);
  EXPECT_EQ(x[1], 0xAA);
  EXPECT_EQ(G711_UlawToAlawBuffer(x, x, 0), 0u);
}

}  // namespace
