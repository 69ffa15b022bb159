// The boundary-split MJPEG reader fed in pieces whose sizes the input's first byte chooses; the
// reader never holds more than its cap and one piece, every frame but a JPEG ends in the five
// bytes, and once the first boundary was not found in its window nothing more comes or is held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "xvision_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  constexpr size_t kCap = 4096;
  xvision::BoundaryPartReader reader(kCap);
  for (size_t at = 1; at < size; at += piece) {
    const size_t n = std::min(piece, size - at);
    reader.Feed(std::span<const uint8_t>(data + at, n));
    const bool stopped = reader.NoBoundary();
    while (auto part = reader.Next()) {
      if (stopped) std::abort();
      if (part->jpeg) continue;
      if (part->frame.size() < 5 || std::memcmp(part->frame.data() + part->frame.size() - 5, "\0\0\1\x09\x10", 5) != 0)
        std::abort();
    }
    if (reader.Buffered() > kCap + piece + xvision::BoundaryPartReader::kBoundary.size()) std::abort();
    if (reader.NoBoundary() && reader.Buffered() != 0) std::abort();
  }
  return 0;
}
