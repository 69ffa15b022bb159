// The MOBOTIX server push ("--MOBOTIX_Fast_Serverpush" parts with a Content-Length line) and the
// audio segment the cameras append to MxPEG pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace stream_readers {

inline constexpr std::string_view kMobotixBoundary = "--MOBOTIX_Fast_Serverpush";
// The boundary must end within this many bytes of where the scan starts.
inline constexpr size_t kMobotixBoundaryLimit = 128;
// "Content-Length:" (its name in any case) must end within this many bytes after the boundary.
inline constexpr size_t kMobotixLengthMarkerLimit = 64;
// The length's digits and their line end (CR LF or a bare LF) within this many bytes after the marker.
inline constexpr size_t kMobotixLengthTextLimit = 16;
// Parts of at most this many bytes carry no picture and are passed over.
inline constexpr int64_t kMobotixSmallPart = 200;
// The picture's first 0xFF must come within this many bytes after the length line (the part's
// remaining header lines).
inline constexpr size_t kMobotixPictureStartLimit = 1024;

struct MobotixPartHead {
  enum class State { kNeedMore, kNoBoundary, kDone } state = State::kNeedMore;
  // kDone: the length as read (0 when the marker or its line end did not come within their limits or
  // the text is no number; the caller judges it against its cap), and the offset just past the
  // length line (or past what was searched when the length was not read).
  int64_t length = 0;
  size_t end = 0;
};
// data: bytes from where the boundary scan starts. kNeedMore until the boundary and the length
// line (or the limits that give up on it) have arrived.
MobotixPartHead ParseMobotixPartHead(std::span<const uint8_t> data);

// The offset of the last FF ED marker whose FF lies from the picture's second byte to its second
// last, searched backwards from the end; nullopt when there is none.
std::optional<size_t> FindMobotixAudio(std::span<const uint8_t> picture);

// The 16 bytes of the audio segment's own header, before the audio.
inline constexpr size_t kMobotixAudioHeaderBytes = 16;

struct MobotixCut {
  size_t pictureLength = 0;
  size_t audioOffset = 0, audioLength = 0;  // audioLength 0: no audio delivered
};
// What of an MxPEG picture is video and what audio: with audio on and an audio segment of at
// least its 16 header bytes, the picture ends before the segment and the audio is what follows
// the header; otherwise the whole picture is video.
MobotixCut CutMobotixPicture(std::span<const uint8_t> picture, bool audioOn);

}  // namespace stream_readers
