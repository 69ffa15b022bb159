// BMP header and file writer for snapshots (see bmp_writer.h).
#include "bmp_writer.h"

#include "file_write.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>

namespace videorecv {
namespace {

static_assert(std::endian::native == std::endian::little, "the BMP fields are little-endian");

template <typename T>
void Put(uint8_t* p, T v) {
  // Copied bytewise because the fields lie at offsets such as 2 and 10, where a direct store could
  // be misaligned.
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

uint64_t BmpImageSize(uint32_t width, uint32_t height) {
  // At 32 bits a row needs no padding: 3 x 2 pixels give (96 + 31) / 32 * 4 = 12 bytes a row, 24
  // in all.
  return (static_cast<uint64_t>(width) * 32 + 31) / 32 * 4 * height;
}

std::optional<std::array<uint8_t, kBmpHeaderSize>> BuildBmpHeader(uint32_t width, uint32_t height) {
  const uint64_t image = BmpImageSize(width, height);
  // The dimension limits match the header's signed fields. They also catch sizes so large that the
  // 64-bit product itself would wrap.
  if (image + kBmpHeaderSize > std::numeric_limits<uint32_t>::max() ||
      width > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
      height > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    return std::nullopt;
  }
  // Fields not set below, such as the reserved ones and the resolution, stay zero.
  std::array<uint8_t, kBmpHeaderSize> h{};
  h[0] = 'B';
  h[1] = 'M';
  Put<uint32_t>(&h[2], static_cast<uint32_t>(image + kBmpHeaderSize));
  Put<uint32_t>(&h[10], kBmpHeaderSize);
  Put<uint32_t>(&h[14], 40);
  Put<uint32_t>(&h[18], width);
  // A positive height marks the rows as stored bottom-up.
  Put<uint32_t>(&h[22], height);
  Put<uint16_t>(&h[26], 1);
  Put<uint16_t>(&h[28], 32);
  Put<uint32_t>(&h[30], 0);
  Put<uint32_t>(&h[34], static_cast<uint32_t>(image));
  return h;
}

bool WriteBmp(int fd, uint32_t width, uint32_t height, std::span<const uint8_t> pixels) {
  const auto header = BuildBmpHeader(width, height);
  const uint64_t image = BmpImageSize(width, height);
  // Checked before the first write, so a refused picture leaves the file untouched.
  if (!header || pixels.size() < image) return false;
  if (!WriteAllAt(fd, header->data(), header->size(), 0)) return false;
  if (!WriteAllAt(fd, pixels.data(), static_cast<size_t>(image), kBmpHeaderSize)) return false;
  return ::ftruncate(fd, static_cast<off_t>(kBmpHeaderSize + image)) == 0;
}

}  // namespace videorecv
