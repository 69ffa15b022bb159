// Whole JPEG pictures around a test's own bytes, for the tests of readers that hand a picture on
// only whole and sound (common/stream_probes.h SoundJpegPicture).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace netdev::test {

// SOI, a baseline frame header of width x height with one component, its scan header, `coded` as
// the scan's data and EOI. `coded` holds no FF byte other than a stuffed FF 00 or a restart
// marker, or the picture is not sound.
inline std::string JpegAround(std::string_view coded, int width = 16, int height = 16) {
  std::string j("\xFF\xD8\xFF\xC0\x00\x0B\x08", 7);
  for (int v : {height, width}) {
    j += static_cast<char>(v >> 8);
    j += static_cast<char>(v & 0xFF);
  }
  j += std::string("\x01\x01\x11\x00", 4);
  j += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
  j += coded;
  return j + "\xFF\xD9";
}

// The bytes JpegAround puts before and after the coded data.
inline constexpr size_t kJpegAroundBytes = 27;

}  // namespace netdev::test
