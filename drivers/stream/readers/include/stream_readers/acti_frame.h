// The ACTi camera's TCP stream: 12-byte little-endian frame headers that begin 00 00 01 B2, a
// 32-byte video-information block in front of each video payload, and what each frame type is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace stream_readers {

inline constexpr size_t kActiHeaderBytes = 12;
inline constexpr size_t kActiVideoInfoBytes = 32;
// The audio payload's block in front of the PCM samples, never delivered.
inline constexpr size_t kActiAudioBlockBytes = 16;
inline constexpr std::string_view kActiStartCode{"\x00\x00\x01\xB2", 4};

enum class ActiFrameType : uint8_t { kMpeg4 = 1, kAudio = 2, kAudio2 = 3, kMjpeg = 4, kH264 = 5 };

struct ActiHeader {
  bool startCode = false;  // false: the twelve bytes are passed over
  uint8_t frameType = 0;
  int64_t length = 0;  // as sent, read as a signed 32-bit number
};
// nullopt for fewer than 12 bytes.
std::optional<ActiHeader> ParseActiHeader(std::span<const uint8_t> header);

struct ActiPayload {
  enum class Kind { kVideo, kAudio, kOther } kind = Kind::kOther;
  int64_t length = 0;  // the payload after the video information (video), the whole of it else
};
// What follows a header with the start code: nullopt when the length cannot be a frame (a video
// length below its 32-byte block, a negative one, or one whose payload lies above the frame
// cap). Types other than 1 to 5 are kOther: the reader passes over their length.
std::optional<ActiPayload> ActiPayloadOf(const ActiHeader& header);

struct ActiVideoInfo {
  uint8_t resolutionCode = 0;  // byte 12
  uint8_t framesPerSecond = 0;  // byte 15
};
// nullopt for fewer than 32 bytes.
std::optional<ActiVideoInfo> ParseActiVideoInfo(std::span<const uint8_t> info);

struct ActiPictureSize {
  int width, height;
};
// The picture size of a resolution code; codes the table lacks are 640 x 480.
ActiPictureSize ActiVideoSizeFromCode(uint8_t code);

// The MPEG-4 payload's kind: at the first VOP start code (00 00 01 B6) whose coding type is intra
// 0, predicted 1 (B and sprite VOPs are passed over); a visual object sequence start (00 00 01 B0)
// met first gives 4; nothing found -1. Offsets 0 to size - 5 are tried.
int ActiMpeg4FrameKind(std::span<const uint8_t> payload);

// H.264 payload behind a four-byte start code: 0 (key) when the fifth byte's NAL unit type is 7
// (a sequence parameter set), else 1; a payload of fewer than five bytes is 1.
uint32_t ActiH264FrameKind(std::span<const uint8_t> payload);

}  // namespace stream_readers
