// The display's colour conversion: a planar YUV 4:2:0 picture (BT.601, limited range) into one of
// the four RGB surface formats, in 16-bit fixed point so every build gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace videorecv {

// The display's pixel format codes.
enum class PixelFormat : uint8_t { kUnknown = 0, kRgb555 = 1, kRgb565 = 2, kRgb24 = 3, kRgb32 = 4 };

// Bytes of a width x height planar 4:2:0 picture whose chroma planes are width / 2 x height / 2.
inline uint64_t I420Bytes(int width, int height) {
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) +
         2 * (static_cast<uint64_t>(width / 2) * static_cast<uint64_t>(height / 2));
}

// Bytes per pixel of a format; 0 for kUnknown.
size_t BytesPerPixel(PixelFormat format);

struct RgbPixel {
  uint8_t r, g, b;
};

// One pixel's conversion: Y' = max(Y - 16, 0), each term ((value * 8) * k) / 65536 (truncating),
// each channel clamped to 0..255.
RgbPixel ConvertYuvPixel(uint8_t y, uint8_t u, uint8_t v);

// Converts a width x height picture whose planes are read with row strides width (Y) and width / 2
// (U, V), one chroma sample per 2 x 2 block, into dst rows `pitch` bytes apart, top row first.
// 32-bit pixels are blue, green, red, 0; 24-bit blue, green, red; 16-bit keep the upper 5 or 6 bits
// of each channel, little-endian. An odd last column or row reuses the chroma sample before it, so
// no read leaves the planes. Returns false (nothing written) for kUnknown, a non-positive size or
// a pitch shorter than a row.
bool ConvertI420(const uint8_t* yPlane, const uint8_t* uPlane, const uint8_t* vPlane, int width,
                 int height, PixelFormat format, uint8_t* dst, size_t pitch);

}  // namespace videorecv
