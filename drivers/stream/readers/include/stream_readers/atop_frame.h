// The Atop camera's pushed stream: sync bytes 55 AA, a 22-byte header, an H.263-variant frame
// whose picture header gives the picture size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace stream_readers {

inline constexpr std::string_view kAtopSync{"\x55\xAA", 2};
inline constexpr size_t kAtopHeaderBytes = 22;
// Frames above this are passed over by resynchronising instead of being read.
inline constexpr int64_t kAtopSkipAbove = 1036800;

struct AtopHeader {
  int64_t length = 0;  // little-endian, read as a signed 32-bit number
  bool key = false;    // bit 2 of header byte 15
};
// nullopt for fewer than 22 bytes.
std::optional<AtopHeader> ParseAtopHeader(std::span<const uint8_t> header);

// Bytes 00 00 and a byte whose top six bits are 100000: an H.263 picture start code.
bool HasH263PictureStart(std::span<const uint8_t> frame);

struct PictureSize {
  int width, height;
};
// The size of the source-format field (bits 4 to 2 of the fifth byte); nullopt for format 0 or
// a frame shorter than five bytes.
std::optional<PictureSize> AtopPictureSize(std::span<const uint8_t> frame);

}  // namespace stream_readers
