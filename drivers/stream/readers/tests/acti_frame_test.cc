// The ACTi stream's pure parsers: headers, payload lengths (bad ones refused before any buffer
// grows), the resolution table and the MPEG-4 and H.264 frame kinds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netdev_test/bytes.h"
#include "stream_readers/acti_frame.h"
#include "stream_readers/frame_buffer.h"

namespace stream_readers {
namespace {

using netdev_test::Bytes;

// Builds a 12-byte header: four start bytes, the type, three filler bytes and the length, low byte
// first. With start false only the fourth byte differs, B3 for B2.
std::string Header(uint8_t type, int64_t length, bool start = true) {
  std::string h = start ? std::string("\x00\x00\x01\xB2", 4) : std::string("\x00\x00\x01\xB3", 4);
  h += static_cast<char>(type);
  // Filler that is not zero, so a parser that took these bytes into the length would miss the
  // expected values.
  h += std::string(3, '\x7f');
  // A negative length goes out as its 32-bit pattern: -1 becomes FF FF FF FF, which the parser
  // must read back as signed or refuse as too large.
  const uint32_t v = static_cast<uint32_t>(length);
  for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
  return h;
}

// Types 1, 4 and 5 carry 32 bytes of video information inside their length, so 132 leaves a
// payload of 100 and 31 is refused. Types 2 and 3 count the whole length, and an unknown type
// keeps its length so that it can be skipped. The cap applies to the payload: kFrameCap + 32
// passes for video, while kFrameCap + 1 fails for audio. A wrong start code does not stop parsing;
// it is only reported in startCode.
TEST(ActiFrame, HeadersAndPayloadLengths) {
  struct Case {
    const char* name;
    std::string header;
    bool parsed;
    bool start;
    std::optional<ActiPayload::Kind> kind;  // nullopt: the length is refused
    int64_t payload;
  } cases[] = {
      {"MPEG-4: the length less the video information", Header(1, 132), true, true, ActiPayload::Kind::kVideo, 100},
      {"MJPEG", Header(4, 32), true, true, ActiPayload::Kind::kVideo, 0},
      {"H.264", Header(5, 40), true, true, ActiPayload::Kind::kVideo, 8},
      {"audio: the whole length", Header(2, 336), true, true, ActiPayload::Kind::kAudio, 336},
      {"second audio type", Header(3, 16), true, true, ActiPayload::Kind::kAudio, 16},
      {"unknown type passed over by its length", Header(9, 20), true, true, ActiPayload::Kind::kOther, 20},
      {"video below its information block", Header(1, 31), true, true, std::nullopt, 0},
      {"negative video length", Header(5, -1), true, true, std::nullopt, 0},
      {"negative audio length", Header(2, -100), true, true, std::nullopt, 0},
      {"video one byte over the cap", Header(1, kFrameCap + 33), true, true, std::nullopt, 0},
      {"video at the cap", Header(1, kFrameCap + 32), true, true, ActiPayload::Kind::kVideo, kFrameCap},
      {"audio over the cap", Header(2, kFrameCap + 1), true, true, std::nullopt, 0},
      {"no start code", Header(1, 132, false), true, false, ActiPayload::Kind::kVideo, 100},
      {"truncated header", Header(1, 132).substr(0, 11), false, false, std::nullopt, 0},
      {"empty", "", false, false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = ParseActiHeader(Bytes(c.header));
    ASSERT_EQ(h.has_value(), c.parsed);
    // A header that was rightly refused has no payload to ask about.
    if (!h) continue;
    EXPECT_EQ(h->startCode, c.start);
    const auto p = ActiPayloadOf(*h);
    // Must stop the test on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(p.has_value(), c.kind.has_value());
    if (!p) continue;
    EXPECT_EQ(p->kind, *c.kind);
    EXPECT_EQ(p->length, c.payload);
  }
}

// The information block is 32 bytes, with the resolution code at offset 12 and the frame rate at
// offset 15; 31 bytes are refused even though both fields are there.
TEST(ActiFrame, VideoInformationAndResolutionCodes) {
  std::string info(32, '\0');
  info[12] = 65;
  info[15] = 15;
  const auto v = ParseActiVideoInfo(Bytes(info));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->resolutionCode, 65);
  EXPECT_EQ(v->framesPerSecond, 15);
  EXPECT_FALSE(ParseActiVideoInfo(Bytes(info.substr(0, 31))));

  // The last row holds codes from the gaps in the table, 7 and 69, and the highest byte value,
  // 255: they expect 640 by 480, the same size as 64 and 192.
  struct Case {
    uint8_t code;
    int width, height;
  } cases[] = {{0, 720, 480},    {1, 352, 240},   {2, 160, 112},    {3, 720, 576},    {4, 352, 288},
               {5, 176, 144},    {6, 176, 120},   {64, 640, 480},   {65, 1280, 720},  {66, 1280, 960},
               {67, 1280, 1024}, {68, 1920, 1080}, {70, 320, 240},  {71, 160, 120},   {192, 640, 480},
               {7, 640, 480},    {69, 640, 480},  {255, 640, 480}};
  for (const Case& c : cases) {
    const auto s = ActiVideoSizeFromCode(c.code);
    // The braces turn the code into an int, since a uint8_t would be printed as a character.
    EXPECT_EQ(s.width, c.width) << int{c.code};
    EXPECT_EQ(s.height, c.height) << int{c.code};
  }
}

// The MPEG-4 kind comes from the top two bits of the byte after B6: 0x10 gives 0 for intra, 0x50
// gives 1 for predicted, and 0x90 gives 2, a B VOP, so the search goes on. A sequence start ahead
// of an intra VOP gives 4, and -1 means that nothing usable was found. The explicit string lengths
// keep the zero bytes, at which a plain literal would end.
TEST(ActiFrame, FrameKinds) {
  struct Case {
    const char* name;
    std::string payload;
    int kind;
  } mpeg4[] = {
      {"intra VOP", std::string("\x00\x00\x01\xB6\x10xx", 7), 0},
      {"predicted VOP", std::string("\x00\x00\x01\xB6\x50xx", 7), 1},
      {"B VOP passed over, then intra", std::string("\x00\x00\x01\xB6\x90\x00\x00\x01\xB6\x00", 10), 0},
      {"sequence start first", std::string("\x00\x00\x01\xB0\x01\x00\x00\x01\xB6\x00", 10), 4},
      {"VOP code in the last four bytes is not tried", std::string("\x00\x00\x01\xB6", 4), -1},
      {"no start code", "abcdefgh", -1},
      {"empty", "", -1},
  };
  for (const Case& c : mpeg4) EXPECT_EQ(ActiMpeg4FrameKind(Bytes(c.payload)), c.kind) << c.name;
  // The H.264 kind is unsigned and has no value for "not found": a payload cut off after its start
  // code counts as 1, like a slice.
  struct H264 {
    const char* name;
    std::string payload;
    uint32_t kind;
  } h264[] = {
      {"SPS", std::string("\x00\x00\x00\x01\x67\x42", 6), 0},
      {"slice", std::string("\x00\x00\x00\x01\x41\x9a", 6), 1},
      {"SPS with NAL reference bits", std::string("\x00\x00\x00\x01\x27", 5), 0},
      {"IDR slice is not a key frame here", std::string("\x00\x00\x00\x01\x65", 5), 1},
      {"truncated", std::string("\x00\x00\x00\x01", 4), 1},
  };
  // The low five bits of the byte after the start code decide: 0x67 and 0x27 both give 7, an SPS,
  // and so kind 0, while 0x65 gives 5 and stays kind 1.
  for (const H264& c : h264) EXPECT_EQ(ActiH264FrameKind(Bytes(c.payload)), c.kind) << c.name;
}

}  // namespace
}  // namespace stream_readers
