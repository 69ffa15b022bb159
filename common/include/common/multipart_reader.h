// Reader of HTTP server-push (multipart/x-mixed-replace) streams: bytes go in with Feed(), whole
// parts come out of Next(). It does no I/O, so a driver owns the socket and the reader only parses.
//
// A part is a boundary line (or, for cameras that send it only once, whatever short filler comes
// before the next header), a header block that starts at its Content-Type line and ends at an
// empty line, and a body of exactly Content-Length bytes:
//
//   \r\n--myboundary\r\n
//   Content-Type: image/jpeg\r\n
//   Content-Length: 4711\r\n
//   X-Resolution: 640*480\r\n
//   \r\n
//   <4711 bytes>
//
// Header names are matched in any case, and header lines may end in a bare LF.
//
// Every search has a window, so a stream without the expected headers is given up after a few
// hundred bytes; the announced length is checked against a cap before anything is buffered for
// it, and a part is returned only once all of its bytes have arrived. A JPEG part (Content-Type
// image/jpeg) is returned only when its body is one whole picture: it ends at the picture's end
// marker, and is then returned without the line end that may follow the marker, and its structure
// holds (common/stream_probes.h SoundJpegPicture). One that is not (bytes were lost or inserted on
// the way, so its announced length ends elsewhere, or a camera sent a picture it damaged itself) is
// a damaged picture: it is passed over and counted, and the reader looks for the next boundary. Errors are
// final: after an error Next() keeps answering kError and the caller ends the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devbase/netdev_types.h"

namespace netdev {

struct MultipartOptions {
  std::string boundary = "\r\n--myboundary\r\n";
  // false: the boundary is sought only before the first part; later parts are found by their
  // Content-Type line within typeWindow bytes after the previous body.
  bool boundaryEveryPart = true;
  size_t boundaryWindow = 256;  // the boundary must end within this many bytes
  size_t typeWindow = 64;       // "Content-Type:" must end within this many bytes
  size_t headerLimit = 1024;    // from the Content-Type line to the end of the empty line
  uint64_t maxPartLength = kMaxFrameLength;
  // false: a JPEG part's body is returned whatever its bytes are.
  bool wholeJpeg = true;
};

enum class MultipartError {
  kNone,
  kNoBoundary,     // no boundary within its window
  kNoContentType,  // no Content-Type line within its window
  kHeaderTooLong,  // no empty line within the header limit
  kNoLength,       // no Content-Length line
  kBadLength,      // not a decimal number, negative, or two different values
  kTooLong,        // above maxPartLength
};
const char* MultipartErrorText(MultipartError e);

struct MultipartPart {
  std::string contentType;  // the value, blanks around it removed
  uint64_t length = 0;
  // Every "Name: value" line of the header block in order, values trimmed.
  std::vector<std::pair<std::string, std::string>> headers;
  // The body, owned by the reader: valid until the next Feed() or Next(). A JPEG's ends at its end
  // marker, so it may be shorter than the announced length by the line end after the marker.
  std::span<const uint8_t> body;

  // The value of the first header of that name (case-insensitive), or nullptr.
  const std::string* Header(std::string_view name) const;
  // Content-Type starts with prefix (case-insensitive).
  bool TypeIs(std::string_view prefix) const;
  // "X-Framerate: 15": the leading decimal number; nullopt when the header or its digits are missing.
  std::optional<int> FrameRate() const;
  // "X-Resolution: 640*480"; nullopt when the header is missing or not of that form.
  std::optional<std::pair<int, int>> Resolution() const;
};

// Parses one header block (the lines from Content-Type to the empty line, without the final
// CR LF CR LF). False with *error set when Content-Type or a valid Content-Length is missing.
bool ParseMultipartHeader(std::string_view block, uint64_t maxLength, MultipartPart* out,
                          MultipartError* error);

// The leading decimal integer of a header value: blanks, one sign, digits; nullopt without
// digits or when it does not fit an int.
std::optional<int> ParseHeaderInt(std::string_view text);

// The empty line that ends a header block: a line feed followed by another, with or without a
// carriage return before each (RFC 9112 section 2.2 lets a recipient take a bare LF as a line
// end, and some servers end their part headers so).
struct BlankLine {
  size_t at = 0;   // where the last header line's terminator begins
  size_t end = 0;  // just past the empty line
};
std::optional<BlankLine> FindBlankLine(std::span<const uint8_t> data);

class CMultipartReader {
 public:
  enum class Status { kNeedMore, kPart, kError };

  explicit CMultipartReader(MultipartOptions options = {});

  // Appends received bytes. Invalidates the body of the last part returned.
  void Feed(std::span<const uint8_t> bytes);
  // The next whole part (kPart, *out filled), kNeedMore until more bytes are fed, or kError.
  Status Next(MultipartPart* out);

  MultipartError Error() const { return m_error; }
  // Bytes fed and not yet consumed by a returned part.
  size_t Buffered() const { return m_buf.size() - m_pos; }
  // Parts returned so far.
  uint64_t PartCount() const { return m_parts; }
  // JPEG parts passed over because their body was no whole picture.
  uint64_t DamagedPictures() const { return m_damaged; }

 private:
  enum class State { kSeekBoundary, kSeekType, kHeader, kBody, kError };

  Status Fail(MultipartError e);
  void ReleaseReturnedBody();

  MultipartOptions m_options;
  State m_state;
  std::vector<uint8_t> m_buf;
  size_t m_pos = 0;       // first unconsumed byte of m_buf
  size_t m_returned = 0;  // bytes of the last returned body, consumed on the next call
  MultipartPart m_part;   // header of the part whose body is awaited
  MultipartError m_error = MultipartError::kNone;
  uint64_t m_parts = 0;
  uint64_t m_damaged = 0;
};

}  // namespace netdev
