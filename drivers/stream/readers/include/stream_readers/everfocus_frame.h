// The 48-byte big-endian frame header of the EverFocus live stream and what each frame type is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "devbase/netdev_types.h"

namespace stream_readers {

inline constexpr size_t kEverFocusHeaderBytes = 48;
// After the payload: bytes the camera sends and nobody reads.
inline constexpr size_t kEverFocusTrailerBytes = 4;
inline constexpr uint32_t kEverFocusMagic = 0xA74F80E6;

struct EverFocusHeader {
  int64_t payloadLength = 0;  // as sent, read as a signed 32-bit number
  int height = 0, width = 0;
  int framesPerSecond = 0;
  uint8_t frameType = 0;
  std::string streamText;  // up to its NUL, at most 24 characters
};

// nullopt for fewer than 48 bytes or a wrong magic. The length is not judged here.
std::optional<EverFocusHeader> ParseEverFocusHeader(std::span<const uint8_t> header);

struct EverFocusFrameClass {
  bool deliver = false;
  CODEC_TYPE codec = CODEC_UNKNOWN;
  ULONG kind = 0;
};
// The audio codec the frames carry (the stream properties announce another, see the driver).
inline constexpr CODEC_TYPE kEverFocusAudioCodec = CODEC_AUDIO_MAKER_800;

// What to do with a frame of the selected 1-based stream: video frames of types 129/130
// (MPEG-4), 133/134 (H.264) and 136 (MJPEG) go out when their stream text names this stream,
// does not begin with "STREAM-", or names no number; an empty text drops them. Audio (145, 146)
// goes out whatever the text; every other type is dropped.
EverFocusFrameClass ClassifyEverFocusFrame(const EverFocusHeader& header, int streamNumber);

}  // namespace stream_readers
