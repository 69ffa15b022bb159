// The body of an HTTP reply as a stream reader takes it: the chunked transfer coding (RFC 9112
// section 7.1) taken off as the bytes arrive, so a standard server's push stream (ffmpeg's HTTP
// server always chunks, at most 32 KB a chunk) reaches the part readers as the muxer made it.
//
// Both decoders are pure and stateful: Feed(bytes, out) writes the payload of the bytes to out
// and returns its length. The payload of a byte never lies after it, so out may be the input
// itself and a block received into a buffer is decoded in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/deadline.h"
#include "platform/socket_io.h"

namespace netdev {

enum class ChunkedError {
  kNone,
  kLineTooLong,     // a chunk-size line (digits and extensions) longer than kChunkLineLimit
  kBadSize,         // no hex digit at the start of the line, or something other than an extension after them
  kSizeOverflow,    // more hex digits than a 64-bit size holds
  kMissingLineEnd,  // the chunk's data not followed by CR LF (or a bare LF)
  kBareCr,          // a CR inside a line that no LF follows
  kTrailerTooLong,  // the trailer section after the last chunk longer than kChunkTrailerLimit
};
const char* ChunkedErrorText(ChunkedError e);

inline constexpr size_t kChunkLineLimit = 1024;
inline constexpr size_t kChunkTrailerLimit = 8192;

class CChunkedDecoder {
 public:
  // Decodes the next bytes of the body into out (room for in.size() bytes; may be in.data()).
  // Bytes after the last chunk's trailers, and every byte after an error, give nothing.
  size_t Feed(std::span<const uint8_t> in, uint8_t* out);
  // The last chunk and its trailers have come: the body is complete.
  bool Done() const { return m_state == State::kDone; }
  ChunkedError Error() const { return m_error; }

 private:
  enum class State { kSizeLine, kData, kDataEnd, kTrailer, kDone, kFailed };
  bool EndSizeLine();
  // One byte of a size line, the line end after data or the trailers (a CR already taken off);
  // false once the body failed.
  bool LineByte(char c);
  void Fail(ChunkedError e);

  State m_state = State::kSizeLine;
  ChunkedError m_error = ChunkedError::kNone;
  std::string m_line;     // the current size line, without its line end
  bool m_cr = false;      // the byte before was a CR (only a LF may follow)
  uint64_t m_left = 0;    // kData: data bytes still to come
  size_t m_trailer = 0;   // kTrailer: bytes of the trailer section so far
  size_t m_lineBytes = 0; // kTrailer: bytes of the current trailer line (0 at a line's start)
};

// Whether a reply header block (status line and header lines, without the empty line) names
// chunked as the last transfer coding: Transfer-Encoding in any case, its last listed coding
// "chunked" in any case, over every Transfer-Encoding line.
bool NamesChunkedCoding(std::string_view head);

// One HTTP reply from its first byte, as a reader of the stream takes it: the reply header passes
// unchanged, the body after it loses its chunked coding when the header names it. A stream that
// does not begin with "HTTP/", or whose header has no empty line within kReplyHeadLimit bytes,
// passes unchanged (its reader judges it). A reader that already took the first bytes of the
// reply feeds them through first.
class CReplyBody {
 public:
  static constexpr size_t kReplyHeadLimit = 8192;

  size_t Feed(std::span<const uint8_t> in, uint8_t* out);
  // The chunked body is complete (nothing follows) or broken (nothing more can be trusted).
  bool Ended() const { return m_chunked && m_decoder.Done(); }
  bool Failed() const { return m_chunked && m_decoder.Error() != ChunkedError::kNone; }
  bool Chunked() const { return m_chunked; }

 private:
  enum class State { kHead, kBody, kPlain };
  State m_state = State::kHead;
  std::string m_head;       // the header so far, for its Transfer-Encoding
  bool m_emptyLine = true;  // no byte but a CR since the last LF (the next LF ends the header)
  bool m_chunked = false;
  CChunkedDecoder m_decoder;
};

// RecvSome and RecvPart through a reply's decoder: a block that carries no body bytes (chunk
// framing only) is followed by another receive until some do, the wait ends or the stream does.
// The end of a chunked body is kClosed, a broken one kFailed.
platform::RecvResult RecvReply(int fd, CReplyBody& body, void* buffer, size_t size, const platform::Deadline& deadline);
platform::RecvResult RecvReplyPart(int fd, CReplyBody& body, void* buffer, size_t size,
                                   const platform::PartDeadline& part, uint32_t waitMs);

}  // namespace netdev
