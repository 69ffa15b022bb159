// What sony_cam reads from the camera's "inquiry.cgi?inq=camera" reply and from the SDK's frame
// records: pure functions over the texts and numbers, so the device class only moves them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devbase/netdev_types.h"

namespace sony {

// The inquiry's item "key=value": the value up to the next '&' (or the end of its line), at most
// 1023 characters. The key matches a whole item name only (at the start of the body or after '&'
// or a line end), so "ImageCodec1" never reads the item of "ImageCodec10". Empty when absent.
std::string InquiryValue(std::string_view reply, std::string_view key);

// The number the digits at the end of a name form; 0 when there are none (or more than an int
// holds).
int TrailingNumber(std::string_view name);
// The image number of a stream name: its trailing number, 1 when that is 0.
inline int ImageNumber(std::string_view streamName) {
  const int n = TrailingNumber(streamName);
  return n ? n : 1;
}
// The SDK's video instance of image number n: 2 and 3 select those streams, anything else 1.
inline int VideoInstance(int n) { return n == 2 || n == 3 ? n : 1; }

// "ImageCodec<n>": "h264" (any case) H.264, "mpeg4" MPEG-4, anything else MJPEG.
CODEC_TYPE CodecOfText(std::string_view value);
// The codec of a frame record's kind (1 JPEG, 2 MPEG-4, 3 H.264; others MJPEG).
CODEC_TYPE CodecOfKind(uint32_t kind);

// "ImageSize<n>" as "<width>,<height>": nullopt unless both are numbers of 1 to kMaxSide.
inline constexpr int kMaxSide = 16384;
struct Size {
  int width, height;
};
std::optional<Size> ParseImageSize(std::string_view value);
// "FrameRate<n>": nullopt unless a number of 1 to kMaxFrameRate.
inline constexpr int kMaxFrameRate = 1000;
std::optional<int> ParseFrameRate(std::string_view value);

// The audio format of "AudInCodec" (compared without case; the G.711 row for anything unknown).
struct AudioFormat {
  CODEC_TYPE codec;
  int samplesPerSecond, bitsPerSample, averageBytesPerSecond;
};
AudioFormat AudioFormatOf(std::string_view value);

// Everything the stream set-up reads for image number n. Absent items leave nullopt (and the
// codec MJPEG, the audio the first row).
struct StreamInfo {
  CODEC_TYPE codec = CODEC_MJPEG;
  std::optional<Size> size;
  std::optional<int> frameRate;
  AudioFormat audio{};
};
StreamInfo ReadInquiry(std::string_view reply, int n);

}  // namespace sony
