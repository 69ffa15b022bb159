// The audio frame of the dorn group's cameras as their driver delivers it (codec 0x1200): a 72-byte
// header (camera number, the camera's 48-byte stream information, the frame descriptor) and the
// sound. Read field by field; the sender's data pointer slot is not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dplay_sdk/dplay_sdk.h"

namespace audio_decoder {

inline constexpr size_t kDornAudioHeader = 72;
inline constexpr int32_t kDornAudioKind = 5;

struct DornAudioFrame {
  int32_t camera = 0;
  DOEM_PLAY_STREAM_INFO info{};
  int32_t kind = 0;
  int32_t length = 0;
  int32_t timeLow = 0;
  int32_t timeHigh = 0;
  std::span<const uint8_t> payload;  // `length` bytes after the header
};

// nullopt when the bytes are shorter than the header plus the announced length (or the length is
// negative).
std::optional<DornAudioFrame> ParseDornAudioFrame(std::span<const uint8_t> bytes);

}  // namespace audio_decoder
