// The EverFocus 48-byte frame header and the frame-type table, with the bad headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_readers/everfocus_frame.h"

namespace {

using namespace stream_readers;

// Builds 48-byte headers field by field and checks what the parser reads back, then how the type
// byte and stream text decide delivery, codec and frame kind. The tests share this builder, whose
// magic can be replaced to make a bad header. Classification works on a parsed header, so its
// table runs the parser first.
std::vector<uint8_t> Header(uint32_t length, int height, int width, int fps, int type, const std::string& text,
                            uint32_t magic = kEverFocusMagic) {
  std::vector<uint8_t> h(48, 0);
  // Most significant byte first, as for the length: i = 0 shifts by 24, i = 3 by 0.
  for (int i = 0; i < 4; ++i) h[i] = static_cast<uint8_t>(magic >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  // Height and width are two bytes each, high byte first: 480 is 0x01E0, stored as 01 E0.
  h[8] = static_cast<uint8_t>(height >> 8), h[9] = static_cast<uint8_t>(height);
  h[10] = static_cast<uint8_t>(width >> 8), h[11] = static_cast<uint8_t>(width);
  h[12] = static_cast<uint8_t>(fps);
  h[15] = static_cast<uint8_t>(type);
  // The text takes bytes 24 to 47. A shorter one is followed by the zeros already there; one of 24
  // characters or more leaves no NUL.
  for (size_t i = 0; i < text.size() && i < 24; ++i) h[24 + i] = static_cast<uint8_t>(text[i]);
  return h;
}

TEST(EverFocusFrame, HeaderFields) {
  auto h = ParseEverFocusHeader(Header(1234, 480, 640, 25, 0x85, "STREAM-1"));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->payloadLength, 1234);
  EXPECT_EQ(h->height, 480);
  EXPECT_EQ(h->width, 640);
  EXPECT_EQ(h->framesPerSecond, 25);
  EXPECT_EQ(h->frameType, 0x85);
  EXPECT_EQ(h->streamText, "STREAM-1");
  // A negative length is given as such; the reader refuses it.
  EXPECT_EQ(ParseEverFocusHeader(Header(0xFFFFFFFB, 1, 1, 1, 0x81, ""))->payloadLength, -5);
  // A text that fills its 24 bytes without a NUL stops at them.
  EXPECT_EQ(ParseEverFocusHeader(Header(0, 1, 1, 1, 0x81, std::string(30, 'S')))->streamText.size(), 24u);
}

TEST(EverFocusFrame, BadHeaders) {
  auto good = Header(10, 1, 1, 1, 0x81, "STREAM-1");
  EXPECT_FALSE(ParseEverFocusHeader(Header(10, 1, 1, 1, 0x81, "STREAM-1", 0xA74F80E7)));
  // One byte short of the 48 a header needs.
  EXPECT_FALSE(ParseEverFocusHeader(std::span<const uint8_t>(good).first(47)));
  EXPECT_FALSE(ParseEverFocusHeader({}));
}

TEST(EverFocusFrame, TypeAndStreamTable) {
  struct Case {
    int type;
    const char* text;
    // The selected stream. Video text naming another stream is dropped, while audio types 0x91 and
    // 0x92 are delivered even with "STREAM-3" or an empty text when stream 1 is selected.
    int stream;
    bool deliver;
    CODEC_TYPE codec;
    ULONG kind;
  } cases[] = {
      {0x81, "STREAM-1", 1, true, CODEC_MPEG4, FRAME_I},
      {0x82, "STREAM-1", 1, true, CODEC_MPEG4, FRAME_P},
      {0x85, "STREAM-2", 2, true, CODEC_H264, FRAME_I},
      {0x86, "STREAM-2", 2, true, CODEC_H264, FRAME_P},
      {0x88, "STREAM-1", 1, true, CODEC_MJPEG, FRAME_I},
      {0x91, "STREAM-3", 1, true, CODEC_AUDIO_MAKER_800, FRAME_AUDIO},
      {0x92, "", 1, true, CODEC_AUDIO_MAKER_800, FRAME_AUDIO},
      {0x81, "STREAM-2", 1, false, CODEC_MPEG4, FRAME_I},   // another stream
      {0x85, "AUDIO", 1, true, CODEC_H264, FRAME_I},        // no "STREAM-": delivered
      {0x85, "", 1, false, CODEC_UNKNOWN, 0},               // empty text: dropped
      {0x8A, "STREAM-1", 1, false, CODEC_UNKNOWN, 0},       // type 138
      {0x00, "STREAM-1", 1, false, CODEC_UNKNOWN, 0},
  };
  for (const Case& c : cases) {
    auto h = ParseEverFocusHeader(Header(1, 1, 1, 1, c.type, c.text));
    ASSERT_TRUE(h);
    auto k = ClassifyEverFocusFrame(*h, c.stream);
    EXPECT_EQ(k.deliver, c.deliver) << c.type << " " << c.text;
    // Codec and kind are compared for delivered frames alone; in dropped rows those columns are
    // not checked.
    if (c.deliver) {
      EXPECT_EQ(k.codec, c.codec) << c.type;
      EXPECT_EQ(k.kind, c.kind) << c.type;
    }
  }
}

}  // namespace
