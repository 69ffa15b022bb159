/*
 * Turns the leading bytes of a camera frame into typed facts: the payload's kind and size, the
 * picture size and the frame kind. ParseActiHeader comes first, since ActiPayloadOf works from the
 * type and length it read. The functions share no state, and those given a span check its size
 * before they index it.
 */
#include "stream_readers/acti_frame.h"

#include <cstring>

#include "stream_readers/frame_buffer.h"

namespace stream_readers {

namespace {

// The bits are read as signed 32-bit and then widened, so FF FF FF FF becomes -1, which
// ActiPayloadOf refuses, and the later subtraction cannot overflow.
int64_t Le32(const uint8_t* p) {
  const uint32_t v = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  return static_cast<int32_t>(v);
}

}  // namespace

std::optional<ActiHeader> ParseActiHeader(std::span<const uint8_t> header) {
  if (header.size() < kActiHeaderBytes) return std::nullopt;
  ActiHeader h;
  // A wrong start code does not fail the parse; it is only recorded, so the caller has to test
  // startCode.
  h.startCode = std::memcmp(header.data(), kActiStartCode.data(), kActiStartCode.size()) == 0;
  h.frameType = header[4];
  h.length = Le32(header.data() + 8);
  return h;
}

std::optional<ActiPayload> ActiPayloadOf(const ActiHeader& header) {
  ActiPayload p;
  switch (static_cast<ActiFrameType>(header.frameType)) {
    case ActiFrameType::kMpeg4:
    case ActiFrameType::kMjpeg:
    case ActiFrameType::kH264:
      p.kind = ActiPayload::Kind::kVideo;
      // For video the header's length includes the info block, so that is taken off; a length
      // shorter than the block turns negative and is refused below.
      p.length = header.length - static_cast<int64_t>(kActiVideoInfoBytes);
      break;
    case ActiFrameType::kAudio:
    case ActiFrameType::kAudio2:
      p.kind = ActiPayload::Kind::kAudio;
      p.length = header.length;
      break;
    default:
      p.kind = ActiPayload::Kind::kOther;
      p.length = header.length;
      break;
  }
  if (p.length < 0 || p.length > kFrameCap) return std::nullopt;
  return p;
}

std::optional<ActiVideoInfo> ParseActiVideoInfo(std::span<const uint8_t> info) {
  if (info.size() < kActiVideoInfoBytes) return std::nullopt;
  return ActiVideoInfo{info[12], info[15]};
}

ActiPictureSize ActiVideoSizeFromCode(uint8_t code) {
  static constexpr struct {
    uint8_t code;
    ActiPictureSize size;
  } kSizes[] = {{0, {720, 480}},   {1, {352, 240}},    {2, {160, 112}},    {3, {720, 576}},    {4, {352, 288}},
                {5, {176, 144}},   {6, {176, 120}},    {64, {640, 480}},   {65, {1280, 720}},  {66, {1280, 960}},
                {67, {1280, 1024}}, {68, {1920, 1080}}, {70, {320, 240}},   {71, {160, 120}}};
  for (const auto& s : kSizes)
    if (s.code == code) return s.size;
  // A code outside the table, such as 69, falls back to 640x480.
  return {640, 480};
}

int ActiMpeg4FrameKind(std::span<const uint8_t> d) {
  for (size_t i = 0; i + 4 < d.size(); ++i) {
    if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
    if (d[i + 3] == 0xB6) {
      const int type = d[i + 4] >> 6;
      // The top two bits hold the picture type: 0x40 gives 1. Types 2 and 3 do not end the search.
      if (type == 0 || type == 1) return type;
    } else if (d[i + 3] == 0xB0) {
      return 4;
    }
  }
  return -1;
}

uint32_t ActiH264FrameKind(std::span<const uint8_t> payload) {
  // The fifth byte is the NAL header behind a four-byte start code: 0x67 & 0x1F is 7, a parameter
  // set, giving 0. A shorter payload gives 1.
  return payload.size() >= 5 && (payload[4] & 0x1F) == 7 ? 0 : 1;
}

}  // namespace stream_readers
