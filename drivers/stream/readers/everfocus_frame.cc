/*
 * Decodes the fixed-size header of a frame and decides from it alone whether the frame goes out,
 * and as which codec and kind. Parsing checks only the size and the magic; the type and the stream
 * text are judged in the second step against kTypes, so a header with an unlisted type still
 * parses.
 */
#include "stream_readers/everfocus_frame.h"

#include <cstdio>
#include <cstring>

namespace stream_readers {

namespace {

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
int Be16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

struct TypeRow {
  uint8_t type;
  CODEC_TYPE codec;
  ULONG kind;
  bool video;
};
constexpr TypeRow kTypes[] = {
    {0x81, CODEC_MPEG4, FRAME_I, true},        {0x82, CODEC_MPEG4, FRAME_P, true},
    {0x85, CODEC_H264, FRAME_I, true},         {0x86, CODEC_H264, FRAME_P, true},
    {0x88, CODEC_MJPEG, FRAME_I, true},        {0x91, kEverFocusAudioCodec, FRAME_AUDIO, false},
    {0x92, kEverFocusAudioCodec, FRAME_AUDIO, false},
};

}  // namespace

std::optional<EverFocusHeader> ParseEverFocusHeader(std::span<const uint8_t> header) {
  if (header.size() < kEverFocusHeaderBytes) return std::nullopt;
  const uint8_t* p = header.data();
  if (Be32(p) != kEverFocusMagic) return std::nullopt;
  EverFocusHeader h;
  h.payloadLength = static_cast<int32_t>(Be32(p + 4));
  h.height = Be16(p + 8);
  h.width = Be16(p + 10);
  h.framesPerSecond = p[12];
  h.frameType = p[15];
  const char* text = reinterpret_cast<const char*>(p + 24);
  // The text field runs to the end of the header (24 + 24 = 48) and may fill it without a NUL, so
  // strnlen bounds the copy.
  h.streamText.assign(text, strnlen(text, 24));
  return h;
}

EverFocusFrameClass ClassifyEverFocusFrame(const EverFocusHeader& header, int streamNumber) {
  for (const TypeRow& row : kTypes) {
    if (row.type != header.frameType) continue;
    EverFocusFrameClass c{true, row.codec, row.kind};
    if (!row.video) return c;
    const std::string& text = header.streamText;
    if (text.empty()) return {};
    int number = 0;
    // deliver starts as true and changes only when a number is read: for stream 1, "STREAM-2"
    // clears it while "STREAM-x" leaves it set.
    if (std::sscanf(text.c_str(), "STREAM-%d", &number) == 1) c.deliver = number == streamNumber;
    return c;
  }
  return {};
}

}  // namespace stream_readers
