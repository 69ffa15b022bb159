// The MJPEG stream of the Panasonic "nph" paths: an HTTP status in its first 20 bytes, then
// "--myboundary" parts whose pictures are found by their bytes rather than by a length: each
// picture starts at the first 0xFF after "image/jpeg" and ends at FF D9 LF "--myboundary" (or
// FF D9 CR LF "--myboundary", a standard server's line end). A picture whose structure does not
// hold (common/stream_probes.h CheckJpegStructure) is damaged: it is passed over and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace stream_readers {

inline constexpr size_t kNphStatusBytes = 20;
// The first boundary must begin within this many bytes after the status bytes.
inline constexpr size_t kNphBoundaryStart = 116;
inline constexpr std::string_view kNphBoundary{"--myboundary"};
// "image/jpeg" and the first 0xFF after it must both lie within this many bytes.
inline constexpr size_t kNphResyncWindow = 512;
// The end of a picture: its EOI, a line feed (with or without a CR before it) and the next boundary.
inline constexpr std::string_view kNphBoundaryLine{"\x0A--myboundary", 13};
inline constexpr std::string_view kNphEoi{"\xFF\xD9", 2};
inline constexpr std::string_view kNphEoiCr{"\xFF\xD9\x0D", 3};
// The most bytes a picture may take before its end marker.
inline constexpr size_t kNphPictureLimit = 5242880;

// Bytes go in with Feed() (the reply from its first byte), pictures come out of Next(). No I/O.
// Each marker search resumes where the last one stopped, so a picture that trickles in costs one
// pass over its bytes. Failures are final.
class CNphReader {
 public:
  enum class Status {
    kNeedMore,
    kPicture,       // *picture: SOI to EOI, its structure sound; valid until the next Feed or Next
    kUnauthorized,  // " 401 " in the status bytes
    kFailed,        // no " 200 ", no boundary, no "image/jpeg" or JPEG start, an oversized picture,
                    // or an end marker at the picture's first byte
  };

  void Feed(std::span<const uint8_t> bytes);
  Status Next(std::span<const uint8_t>* picture);
  // The stream ended before the next picture: the final status (kUnauthorized when fewer than 20
  // bytes came and they say 401, else kFailed).
  Status Finish();

  // Bytes held and not yet consumed (the invariant the fuzz target checks: never far above the
  // picture limit).
  size_t Buffered() const { return m_buf.size() - m_pos; }
  // The status and the first boundary have been taken: what fails now fails mid-stream.
  bool InPictures() const {
    return m_state == State::kResync || m_state == State::kSeekEnd || m_pictures > 0;
  }
  uint64_t Pictures() const { return m_pictures; }
  // Pictures passed over as damaged.
  uint64_t DamagedPictures() const { return m_damaged; }

 private:
  enum class State { kStatus, kBoundary, kResync, kSeekEnd, kDone };
  Status Fail(Status s) {
    m_state = State::kDone;
    return m_final = s;
  }

  State m_state = State::kStatus;
  Status m_final = Status::kNeedMore;
  std::vector<uint8_t> m_buf;
  size_t m_pos = 0;         // first byte not consumed
  size_t m_searchFrom = 0;  // where the end marker search goes on
  size_t m_returned = 0;    // bytes of the last picture and its marker, consumed by the next call
  uint64_t m_pictures = 0;
  uint64_t m_damaged = 0;
};

}  // namespace stream_readers
