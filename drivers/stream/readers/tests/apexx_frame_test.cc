// The Apexx video connection's pure parsers: the 24-byte header (magic, lengths refused before any
// buffer grows) and the MPEG-4 payload forms around the kept configuration prefix.
#include <gtest/gtest.h>

#include <string>

#include "netdev_test/bytes.h"
#include "stream_readers/apexx_frame.h"
#include "stream_readers/frame_buffer.h"

namespace stream_readers {
namespace {

using netdev_test::Bytes;

// Builds the 24 bytes of a header: magic and length, each low byte first, then 16 filler bytes. A
// negative length is sent as its 32-bit pattern.
std::string ApexxHeader(int64_t length, uint32_t magic = kApexxMagic) {
  std::string h;
  for (int i = 0; i < 4; ++i) h += static_cast<char>((magic >> (8 * i)) & 0xFF);
  const uint32_t v = static_cast<uint32_t>(length);
  for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
  return h + std::string(16, '\x33');
}

// The kept prefix counts toward the cap: kFrameCap - 10 with a prefix of 11 is one byte too many,
// though the length alone would fit. The row with literal bytes pins the byte order without the
// help of ApexxHeader, and the wrong magic differs from those bytes only in its first one, 33 for
// 32.
TEST(ApexxFrame, Headers) {
  struct Case {
    const char* name;
    std::string header;
    size_t prefix;
    std::optional<int64_t> length;
  } cases[] = {
      {"frame", ApexxHeader(1000), 0, 1000},
      {"magic as bytes 32 57 50 A0", std::string("\x32\x57\x50\xA0\x05\x00\x00\x00", 8) + std::string(16, '\0'), 0, 5},
      {"wrong magic", ApexxHeader(1000, 0xA0505733), 0, std::nullopt},
      {"zero length", ApexxHeader(0), 0, std::nullopt},
      {"negative length", ApexxHeader(-5), 0, std::nullopt},
      {"at the cap", ApexxHeader(kFrameCap), 0, kFrameCap},
      {"over the cap with the prefix", ApexxHeader(kFrameCap - 10), 11, std::nullopt},
      {"one byte over the cap", ApexxHeader(kFrameCap + 1), 0, std::nullopt},
      {"truncated", ApexxHeader(1000).substr(0, 23), 0, std::nullopt},
      {"empty", "", 0, std::nullopt},
  };
  // Compares optionals, so a refused header must give nullopt and not a length of 0.
  for (const Case& c : cases) EXPECT_EQ(ParseApexxHeader(Bytes(c.header), c.prefix), c.length) << c.name;
}

// The same configuration bytes are taken while none is kept and dropped once one is, as they do
// not begin with a VOP. An intra VOP gets the same form either way, so the caller has to see for
// itself whether a prefix exists.
TEST(ApexxFrame, Mpeg4PayloadForms) {
  const std::string config("\x00\x00\x01\xB0\x01\x00\x00\x01\xB5", 9);
  // The top two bits after B6 tell the forms apart: 0x10 gives 0 for intra, 0x50 gives 1 for
  // predicted; the 0x90 below gives 2, a B VOP, which is dropped.
  const std::string intra("\x00\x00\x01\xB6\x10\x20", 6), predicted("\x00\x00\x01\xB6\x50\x20", 6);
  struct Case {
    const char* name;
    bool kept;
    std::string payload;
    ApexxMpeg4 form;
  } cases[] = {
      {"configuration while none is kept", false, config, ApexxMpeg4::kConfiguration},
      {"a second configuration is no VOP", true, config, ApexxMpeg4::kDrop},
      {"intra", true, intra, ApexxMpeg4::kIntra},
      {"intra without a prefix", false, intra, ApexxMpeg4::kIntra},
      {"predicted", false, predicted, ApexxMpeg4::kPredicted},
      {"B VOP", false, std::string("\x00\x00\x01\xB6\x90", 5), ApexxMpeg4::kDrop},
      {"truncated start code", false, std::string("\x00\x00\x01", 3), ApexxMpeg4::kDrop},
      {"empty", false, "", ApexxMpeg4::kDrop},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyApexxMpeg4(c.kept, Bytes(c.payload)), c.form) << c.name;
}

}  // namespace
}  // namespace stream_readers
