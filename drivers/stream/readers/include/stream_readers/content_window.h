// The window reader of cameras that push JPEG parts announced by "Content-Length:" alone (no
// boundary is trusted): a fixed window of the stream is searched for the length, small parts are
// passed over, and a picture begins at the first 0xFF byte after the length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/http_body.h"
#include "platform/deadline.h"

namespace stream_readers {

// The bytes one window read asks for (the window has one more for a terminating NUL).
inline constexpr size_t kContentWindowBytes = 699;
// Parts of fewer bytes carry no picture (the cameras' status texts) and are passed over.
inline constexpr int64_t kContentSmallPart = 200;

struct ContentWindowPart {
  enum class State {
    kNoLength,        // no "Content-Length:" (in any case) in the window, or no digits after it
    kTooLong,         // a length above the frame cap: nothing may be sized by it
    kSmall,           // a length below kContentSmallPart: the window is kept from numberAt on
    kNoPictureStart,  // a picture length, but no 0xFF after it within the window
    kPicture,
  } state = State::kNoLength;
  int64_t length = 0;
  size_t numberAt = 0;   // offset of the length's first digit (kSmall, kPicture, kNoPictureStart)
  size_t pictureAt = 0;  // kPicture: offset of the first 0xFF at or after numberAt
};

// Looks at the first "Content-Length:" of window, the name matched in any case. The length is
// read as "%u" reads it (leading blanks, then decimal digits); digits that run on past the cap give kTooLong.
ContentWindowPart ScanContentWindow(std::span<const uint8_t> window);

class CFrameBuffer;

// The window reader over one connection: each call takes the next picture. Bytes of the window
// that follow a picture shorter than them are kept for the next call, so a second picture that
// arrived in the same window is not lost.
class CContentWindowReader {
 public:
  // fd stays the caller's.
  explicit CContentWindowReader(int fd) : m_fd(fd) {}
  CContentWindowReader(const CContentWindowReader&) = delete;
  CContentWindowReader& operator=(const CContentWindowReader&) = delete;

  // The reply is read from its first byte; a chunked body is decoded on the way (common/http_body.h).
  // Fills the window (each read waiting at most waitMs), passes small parts over and puts the next
  // picture into frame: 0 with *length set. 85 for a short read, a window without a readable
  // length, a length above the frame cap, no 0xFF after the length, a buffer that cannot grow or a
  // picture cut short; on the first window of the connection 91 without " 200 " but with " 401 ",
  // 82 without either. A picture that does not end at its JPEG end marker (a line end after it is
  // left out of *length), or whose structure does not hold (common/stream_probes.h
  // SoundJpegPicture), is damaged: it is dropped and counted, and the next one is read. No wait
  // runs past end (the stream's silence limit), and once it has passed the call ends with 85, so
  // a run of small parts, damaged pictures or a trickle cannot hold it.
  int NextPicture(CFrameBuffer& frame, int64_t* length, uint32_t waitMs,
                  const platform::Deadline& end = platform::Deadline::Never());
  // Pictures dropped as damaged.
  uint64_t DamagedPictures() const { return m_damaged; }

 private:
  bool Fill(const platform::Deadline& deadline);

  int m_fd;
  netdev::CReplyBody m_body;  // the connection's reply from its first byte: a chunked body decoded
  uint8_t m_window[kContentWindowBytes + 1] = {};
  size_t m_fill = 0;
  bool m_first = true;
  uint64_t m_damaged = 0;
};

}  // namespace stream_readers
