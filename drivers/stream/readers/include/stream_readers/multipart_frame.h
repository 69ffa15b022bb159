// The boundary-delimited server-push reader of the cameras whose parts carry no length: bytes are
// read in blocks into one frame buffer, a part ends where the next boundary begins, and every part
// is handed on as the camera sent it, with an H.264 access unit delimiter after it in the buffer
// for the callers that stream H.264.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "server_push/push_loop.h"
#include "stream_readers/frame_buffer.h"

namespace stream_readers {

// What differs between the camera families that push this way.
struct MultipartConstants {
  std::string_view boundary;  // at least 5 bytes: the delimiter is written over it
  size_t bufferSize;          // the frame buffer; a part with its headers must fit in it
  size_t readBlock;           // bytes asked per read
  uint32_t readWaitMs;        // the wait of one read, and all a part may take from its first read
  size_t headerWindow;        // the part headers end within this many bytes
};

// The part headers' bound: room for a standard server's lines and a few a camera adds (a
// server such as ffmpeg's sends 52 bytes, "Content-type" and "Content-length"), as the
// length-announced push reader of common/ allows.
inline constexpr size_t kPartHeaderWindow = 1024;

inline constexpr MultipartConstants kArecontMultipart{"\r\n--fbdr\r\n", 5242880, 2000, 7000, kPartHeaderWindow};
inline constexpr MultipartConstants kLilinMultipart{"\r\n--myboundary\r\n", 460800, 2000, 5000, kPartHeaderWindow};

// The H.264 access unit delimiter an H.264 part is handed on with; a JPEG picture goes out
// without it, byte for byte as the camera sent it.
inline constexpr uint8_t kAccessUnitDelimiter[] = {0x00, 0x00, 0x01, 0x09, 0x10};

// One read of the byte source (server_push::ByteSource): at most size bytes into out, waiting at
// most waitMs; 0 when nothing arrived (time-out, end of stream, failure).
using MultipartSource = server_push::ByteSource;

struct MultipartPart {
  std::span<const uint8_t> data;  // into the reader's buffer, valid until the next Read
  bool key = false;               // the part headers name "jpeg" or "video/H.264I" (in any case)
  // The part followed by kAccessUnitDelimiter, which the reader wrote over the boundary.
  std::span<const uint8_t> WithDelimiter() const { return {data.data(), data.size() + sizeof kAccessUnitDelimiter}; }
};

class CMultipartFrameReader {
 public:
  explicit CMultipartFrameReader(const MultipartConstants& constants) : m_c(constants) {}
  CMultipartFrameReader(const CMultipartFrameReader&) = delete;
  CMultipartFrameReader& operator=(const CMultipartFrameReader&) = delete;

  // The next part: its bytes after the part headers (whose empty line may end in CR LF or a bare
  // LF). nullopt (a miss) when terminate is set, a read yields nothing, the part has not ended
  // readWaitMs after its first read (however its bytes trickle in), the headers do not end
  // within the window (or half the part), or begin with their empty line, the buffer cannot be
  // allocated, or a part too large for the buffer was dropped (its bytes are passed over up to
  // the next boundary, whose followers are kept). Bytes after a boundary are kept for the next
  // call, which takes a whole part among them without a read; they outlive the source, so the
  // first part after a reconnect begins with them.
  // A part whose headers name "jpeg" is a JPEG picture: it ends at its end marker (a line end
  // after the marker is left out) and its structure holds (common/stream_probes.h
  // SoundJpegPicture); one that does not is damaged: it is dropped and counted, and the next part
  // is read in the same call.
  std::optional<MultipartPart> Read(const MultipartSource& source, const std::atomic<int>& terminate);
  // Pictures dropped as damaged.
  uint64_t DamagedPictures() const { return m_damaged; }

  // Bytes waiting from the last boundary on (tests and the fuzz target check them).
  size_t CarriedOver() const { return m_carried; }
  size_t Capacity() const { return m_buffer.Capacity(); }
  // Where the buffer begins (the fuzz target checks that every part lies within it).
  const uint8_t* BufferStart() const { return m_buffer.Data(); }

 private:
  std::optional<MultipartPart> ReadPart(const MultipartSource& source, const std::atomic<int>& terminate);
  // The part that ends at offset p of the buffer (the boundary begins there), or nullopt.
  std::optional<MultipartPart> TakePart(size_t p);

  const MultipartConstants m_c;
  CFrameBuffer m_buffer;
  size_t m_carriedAt = 0;  // where the carried-over bytes begin
  size_t m_carried = 0;
  uint64_t m_damaged = 0;
  bool m_damagedLast = false;  // the last TakePart dropped a damaged picture
};

}  // namespace stream_readers
