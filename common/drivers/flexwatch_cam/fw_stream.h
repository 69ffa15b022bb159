// Reader of the fwstream channel of FlexWATCH devices: bytes from the camera in, frames out.
//
// The channel is an HTTP reply whose body repeats, per frame, a text part header that ends with a
// "DaemonId:" line and a blank line, a 60-byte binary frame header and the frame. A JPEG picture
// comes without the binary header: its first 60 bytes stand where the header would be, and the
// length field is read from them all the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "devbase/netdev_types.h"
#include <vector>

#include "devbase/netdev_types.h"

namespace flexwatch {

inline constexpr size_t kFwHeaderSize = 60;
// Largest frame length (header included) a camera may announce.
inline constexpr uint32_t kFwMaxFrameLength = kMaxFrameLength;
// Bytes the reader reserves for frames before it has seen any.
inline constexpr size_t kFwInitialBufferSize = 460800;

enum class FwClass { kJpeg, kMpeg4, kH264, kH263, kAudio, kOther };

// One frame type of the header's byte 0 and what it carries.
struct FwFrameType {
  uint8_t type;
  FwClass cls;
  CODEC_TYPE codec;
};

inline constexpr FwFrameType kFwFrameTypes[] = {
    {0x44, FwClass::kMpeg4, CODEC_MPEG4},
    {0x45, FwClass::kH264, CODEC_H264},
    {0x46, FwClass::kH263, CODEC_H263},
    {0x90, FwClass::kAudio, CODEC_AUDIO_MAKER_900},
    {0x91, FwClass::kAudio, CODEC_AUDIO_MAKER_A00},
    {0x92, FwClass::kAudio, CODEC_AUDIO_MAKER_B00},
    {0x99, FwClass::kAudio, CODEC_AUDIO_IMAADPCM},
};

struct FwHeader {
  uint8_t type;       // byte 0 (0xFF for a JPEG picture)
  FwClass cls;
  CODEC_TYPE codec;   // CODEC_UNKNOWN for kOther
  uint32_t length;    // the whole frame including the 60 bytes, from bytes 48 to 51 (big-endian)
  size_t dropped;     // header bytes that are not part of the frame: 0 for JPEG, else 60
};

// Classifies a 60-byte header. std::nullopt when the length is below the header size or above
// kFwMaxFrameLength.
std::optional<FwHeader> ParseFwHeader(std::span<const uint8_t, kFwHeaderSize> bytes);

struct FwFrame {
  FwHeader header;
  // The frame without its dropped header bytes; valid until the next Feed.
  std::span<const uint8_t> data;
};

// What the reader waits for.
enum class FwStage { kStatus, kDaemonId, kBlankLine, kFrameHeader, kFrameBody };

// Incremental reader of one connection's channel. Feed it what the socket gave, then call Next
// until it needs more. A failure is final: the connection is of no further use.
class CFwStreamReader {
 public:
  // Bytes of the status line that are judged; " 200 " must stand in them.
  static constexpr size_t kStatusBytes = 14;
  // The "DaemonId:" line must end within this many bytes of the part's start.
  static constexpr size_t kDaemonIdWindow = 9 + 1000;
  // The blank line must end within this many bytes after "DaemonId:".
  static constexpr size_t kBlankLineWindow = 64;

  enum class Result { kNeedMore, kFrame, kFailed };

  CFwStreamReader();

  void Feed(std::span<const uint8_t> bytes);
  // kFrame fills *frame; kFailed sets FailCode().
  Result Next(FwFrame* frame);

  // After kFailed: 91 for a 401 reply, 82 for another refusal, 85 for a part without "DaemonId:"
  // or its blank line and for a header whose length is out of bounds.
  int FailCode() const { return m_failCode; }
  // The code for a camera that stops sending (time-out or close) now: 85 while a status, text
  // header or frame header is awaited (a short status line is judged as it stands), 82 while the
  // frame body is awaited (a truncated frame is never handed out).
  int StallCode() const;
  FwStage Stage() const { return m_stage; }
  // Bytes received but not yet handed out.
  size_t Buffered() const { return m_buffer.size() - m_pos; }
  // The buffer's capacity: sized once from a frame's announced length (plus one read), so a frame
  // costs about its own size, not the doublings of a growing buffer.
  size_t Capacity() const { return m_buffer.capacity(); }
  // Room kept beyond an announced frame for the read that completes it.
  static constexpr size_t kFeedSlack = 128 * 1024;

 private:
  Result Fail(int code);
  // Consumes up to the end of `needle` when it ends within `window` bytes and moves to `next`;
  // otherwise the result to return (wait for more, or fail once the window is full).
  std::optional<Result> SeekPast(std::string_view needle, size_t window, FwStage next);
  std::span<const uint8_t> Pending() const { return {m_buffer.data() + m_pos, m_buffer.size() - m_pos}; }

  std::vector<uint8_t> m_buffer;
  size_t m_pos = 0;  // first byte not consumed
  FwStage m_stage = FwStage::kStatus;
  FwHeader m_header{};
  int m_failCode = 0;
};

// Judges a reply's first bytes: 0 when they hold " 200 ", 91 for " 401 ", else 82.
int FwStatusCode(std::span<const uint8_t> statusBytes);

}  // namespace flexwatch
