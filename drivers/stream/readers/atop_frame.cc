/*
 * Reads a frame's length and flag from its header, and the picture size from the H.263 data
 * itself.
 */
#include "stream_readers/atop_frame.h"

namespace stream_readers {

std::optional<AtopHeader> ParseAtopHeader(std::span<const uint8_t> header) {
  if (header.size() < kAtopHeaderBytes) return std::nullopt;
  const uint8_t* p = header.data();
  const uint32_t raw = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  // The length is passed on signed and without a range check.
  return AtopHeader{static_cast<int32_t>(raw), (p[15] & 0x04) != 0};
}

bool HasH263PictureStart(std::span<const uint8_t> frame) {
  // The start code is 22 bits long, so the mask ignores the low two bits: 0x80 to 0x83 all match.
  return frame.size() >= 3 && frame[0] == 0 && frame[1] == 0 && (frame[2] & 0xFC) == 0x80;
}

std::optional<PictureSize> AtopPictureSize(std::span<const uint8_t> frame) {
  static constexpr PictureSize kSizes[8] = {{0, 0},     {128, 96},  {176, 144}, {352, 288},
                                            {352, 240}, {640, 480}, {704, 240}, {704, 288}};
  if (frame.size() < 5) return std::nullopt;
  // Three bits select the size: 0x08 gives 2, which is 176x144. The start code is not checked
  // here.
  const int format = (frame[4] >> 2) & 7;
  if (format == 0) return std::nullopt;
  return kSizes[format];
}

}  // namespace stream_readers
