// BT.601 4:2:0 to RGB in fixed point (see yuv_to_rgb.h).
#include "yuv_to_rgb.h"

#include <algorithm>

namespace videorecv {
namespace {

constexpr int32_t kLuma = 9576;
constexpr int32_t kCrToR = 13123;
constexpr int32_t kCbToG = -3218;
constexpr int32_t kCrToG = -6686;
constexpr int32_t kCbToB = 16591;

// The effective factor is k / 8192, so 13123 stands for about 1.602. Division truncates toward
// zero where a right shift would round down: Term(-1, 13123) is -104984 / 65536, giving -1 and not
// -2.
constexpr int32_t Term(int32_t value, int32_t k) { return (value * 8 * k) / 65536; }
constexpr uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

void Store(const RgbPixel& p, PixelFormat format, uint8_t* out) {
  switch (format) {
    case PixelFormat::kRgb32:
      out[0] = p.b;
      out[1] = p.g;
      out[2] = p.r;
      out[3] = 0;
      break;
    case PixelFormat::kRgb24:
      out[0] = p.b;
      out[1] = p.g;
      out[2] = p.r;
      break;
    case PixelFormat::kRgb565: {
      // Red 255, green 128, blue 8 become 31, 32 and 1, packed as 0xFC01 and stored as the bytes
      // 01 FC.
      const uint16_t w = static_cast<uint16_t>(((p.r >> 3) << 11) | ((p.g >> 2) << 5) | (p.b >> 3));
      out[0] = static_cast<uint8_t>(w);
      out[1] = static_cast<uint8_t>(w >> 8);
      break;
    }
    case PixelFormat::kRgb555: {
      // Green loses one more bit than in 565 and the top bit stays 0: the same pixel packs to
      // 0x7E01.
      const uint16_t w = static_cast<uint16_t>(((p.r >> 3) << 10) | ((p.g >> 3) << 5) | (p.b >> 3));
      out[0] = static_cast<uint8_t>(w);
      out[1] = static_cast<uint8_t>(w >> 8);
      break;
    }
    case PixelFormat::kUnknown:
      break;
  }
}

}  // namespace

size_t BytesPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::kRgb555:
    case PixelFormat::kRgb565:
      return 2;
    case PixelFormat::kRgb24:
      return 3;
    case PixelFormat::kRgb32:
      return 4;
    case PixelFormat::kUnknown:
      break;
  }
  return 0;
}

RgbPixel ConvertYuvPixel(uint8_t y, uint8_t u, uint8_t v) {
  // Luma below 16 counts as black. At 235 the term is 219 * 8 * 9576 / 65536, which truncates to
  // 255, so neutral white reaches full scale without the clamp.
  const int32_t luma = Term(std::max(static_cast<int32_t>(y) - 16, 0), kLuma);
  const int32_t cb = static_cast<int32_t>(u) - 128;
  const int32_t cr = static_cast<int32_t>(v) - 128;
  return RgbPixel{Clamp(luma + Term(cr, kCrToR)), Clamp(luma + Term(cb, kCbToG) + Term(cr, kCrToG)),
                  Clamp(luma + Term(cb, kCbToB))};
}

bool ConvertI420(const uint8_t* yPlane, const uint8_t* uPlane, const uint8_t* vPlane, int width,
                 int height, PixelFormat format, uint8_t* dst, size_t pitch) {
  const size_t bpp = BytesPerPixel(format);
  // A pitch longer than the row is accepted, and the padding bytes after each row are left
  // unwritten.
  if (bpp == 0 || width <= 0 || height <= 0 || pitch < bpp * static_cast<size_t>(width)) return false;
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  const size_t cw = w / 2;
  const size_t ch = h / 2;
  for (size_t row = 0; row < h; ++row) {
    // A 1-pixel-wide or -high picture has no chroma plane to speak of; neutral chroma then.
    const size_t crow = ch == 0 ? 0 : std::min(row / 2, ch - 1);
    const uint8_t* yRow = yPlane + row * w;
    uint8_t* out = dst + row * pitch;
    for (size_t col = 0; col < w; ++col) {
      uint8_t u = 128;
      uint8_t v = 128;
      if (cw != 0 && ch != 0) {
        // With a width of 5 there are 2 chroma columns, so column 4 would ask for index 2 and is
        // held at 1.
        const size_t ccol = std::min(col / 2, cw - 1);
        u = uPlane[crow * cw + ccol];
        v = vPlane[crow * cw + ccol];
      }
      Store(ConvertYuvPixel(yRow[col], u, v), format, out + col * bpp);
    }
  }
  return true;
}

}  // namespace videorecv
