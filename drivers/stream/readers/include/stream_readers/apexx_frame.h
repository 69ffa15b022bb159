// The Apexx camera's video connection: frames behind 24-byte little-endian headers with the magic
// 0xA0505732, and what an MPEG-4 payload does with the stream's kept configuration prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace stream_readers {

inline constexpr size_t kApexxHeaderBytes = 24;
inline constexpr uint32_t kApexxMagic = 0xA0505732;

// The payload length of a header: nullopt for fewer than 24 bytes, a wrong magic, or a length that
// is no frame (zero, negative as a signed 32-bit number, or one that with prefixBytes of kept
// prefix in front lies above the frame cap).
std::optional<int64_t> ParseApexxHeader(std::span<const uint8_t> header, size_t prefixBytes);

// What an MPEG-4 payload is: the stream's configuration (a payload beginning 00 00 01 B0 while no
// prefix is kept), an intra VOP (delivered behind the prefix), a predicted one, or neither.
enum class ApexxMpeg4 { kConfiguration, kIntra, kPredicted, kDrop };
ApexxMpeg4 ClassifyApexxMpeg4(bool prefixKept, std::span<const uint8_t> payload);

}  // namespace stream_readers
