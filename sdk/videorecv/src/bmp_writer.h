// The snapshot's BMP form: a 54-byte header (file header and 40-byte info header) for a 32-bit,
// bottom-up picture, followed by the snapshot buffer's rows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace videorecv {

inline constexpr size_t kBmpHeaderSize = 54;

// Image size of a 32-bit picture: ((width * 32 + 31) / 32 * 4) * height, 64-bit arithmetic.
uint64_t BmpImageSize(uint32_t width, uint32_t height);

// The header of a width x height 32-bit BI_RGB picture; nullopt when the file size would not fit the
// header's 32-bit field.
std::optional<std::array<uint8_t, kBmpHeaderSize>> BuildBmpHeader(uint32_t width, uint32_t height);

// Writes header and pixels at offset 0 of an open file and truncates what was beyond them, so an
// older, longer file leaves no tail. pixels must hold BmpImageSize bytes. False on any write failure.
bool WriteBmp(int fd, uint32_t width, uint32_t height, std::span<const uint8_t> pixels);

}  // namespace videorecv
