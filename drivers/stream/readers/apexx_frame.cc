/*
 * Checks a frame header's magic and length, and separately sorts MPEG-4 payloads into
 * configuration, intra, predicted or dropped.
 */
#include "stream_readers/apexx_frame.h"

#include "common/stream_probes.h"
#include "stream_readers/frame_buffer.h"

namespace stream_readers {

std::optional<int64_t> ParseApexxHeader(std::span<const uint8_t> h, size_t prefixBytes) {
  if (h.size() < kApexxHeaderBytes) return std::nullopt;
  const uint32_t magic = h[0] | (uint32_t{h[1]} << 8) | (uint32_t{h[2]} << 16) | (uint32_t{h[3]} << 24);
  if (magic != kApexxMagic) return std::nullopt;
  const int64_t length =
      static_cast<int32_t>(h[4] | (uint32_t{h[5]} << 8) | (uint32_t{h[6]} << 16) | (uint32_t{h[7]} << 24));
  // Prefix and payload together must fit under the cap; the 64-bit sum cannot wrap for a length
  // near the 32-bit limit.
  if (length <= 0 || length + static_cast<int64_t>(prefixBytes) > kFrameCap) return std::nullopt;
  return length;
}

ApexxMpeg4 ClassifyApexxMpeg4(bool prefixKept, std::span<const uint8_t> p) {
  // Tested before the picture type, so a configuration header with a picture behind it still
  // counts as configuration.
  if (!prefixKept && p.size() >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB0)
    return ApexxMpeg4::kConfiguration;
  switch (netdev::GetMpeg4VopType(p)) {
    case 0: return ApexxMpeg4::kIntra;
    case 1: return ApexxMpeg4::kPredicted;
    default: return ApexxMpeg4::kDrop;
  }
}

}  // namespace stream_readers
