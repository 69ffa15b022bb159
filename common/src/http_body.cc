/*
 * Removes chunked transfer coding from an HTTP reply while it is being received. RecvReply and
 * RecvReplyPart read from the socket into the caller's buffer and pass the bytes through
 * CReplyBody::Feed, which works in that same buffer. Feed lets the header through unchanged,
 * decides from it whether the body is chunked, and then either passes the body on or gives it to
 * CChunkedDecoder. The state lives in the objects between calls, so a header, size line or chunk
 * may be split anywhere across receives. One CReplyBody serves one reply.
 */
#include "common/http_body.h"

#include <algorithm>
#include <cstring>

namespace netdev {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// A CR is stripped only at the end, where splitting a CRLF line at its LF leaves one.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <typename Receive>
platform::RecvResult ReceiveBody(CReplyBody& body, void* buffer, size_t size, const Receive& receive) {
  // Checked before receiving: a finished body must not wait for more bytes on a connection the
  // peer keeps open.
  if (body.Failed()) return {platform::RecvStatus::kFailed, 0, 0};
  if (body.Ended()) return {platform::RecvStatus::kClosed, 0, 0};
  auto* out = static_cast<uint8_t*>(buffer);
  // A receive may bring nothing but chunk framing, which decodes to zero bytes. Returning kData
  // with a count of 0 would tell the caller nothing, so the loop reads again.
  for (;;) {
    const platform::RecvResult r = receive(out, size);
    if (!r.Ok()) return r;
    // Bytes before a fault go out; the fault is the next call's answer.
    const size_t n = body.Feed({out, r.count}, out);
    if (n > 0) return {platform::RecvStatus::kData, n, 0};
    if (body.Failed()) return {platform::RecvStatus::kFailed, 0, 0};
    if (body.Ended()) return {platform::RecvStatus::kClosed, 0, 0};
  }
}

}  // namespace

const char* ChunkedErrorText(ChunkedError e) {
  switch (e) {
    case ChunkedError::kNone: return "none";
    case ChunkedError::kLineTooLong: return "chunk-size line too long";
    case ChunkedError::kBadSize: return "chunk size not hex";
    case ChunkedError::kSizeOverflow: return "chunk size overflows";
    case ChunkedError::kMissingLineEnd: return "chunk data without its line end";
    case ChunkedError::kBareCr: return "CR without LF";
    case ChunkedError::kTrailerTooLong: return "trailer section too long";
  }
  return "?";
}

// This state is final: Feed consumes nothing more once it is set.
void CChunkedDecoder::Fail(ChunkedError e) {
  m_state = State::kFailed;
  m_error = e;
}

// Called at the LF of a size line, with the line's CR already dropped. "1A;x=1" gives size 26 and
// the rest ";x=1", which is ignored; "1A x" is refused because the rest starts with neither
// nothing nor a semicolon.
bool CChunkedDecoder::EndSizeLine() {
  // chunk-size [ chunk-ext ]: hex digits, then nothing, or blanks and ";" extensions.
  size_t i = 0;
  uint64_t size = 0;
  for (int d; i < m_line.size() && (d = HexDigit(m_line[i])) >= 0; ++i) {
    // Tested before the shift, which would push the top four bits out. Sixteen F digits still fit,
    // a seventeenth fails; leading zeros do no harm.
    if (size > (UINT64_MAX >> 4)) {
      Fail(ChunkedError::kSizeOverflow);
      return false;
    }
    size = size << 4 | static_cast<uint64_t>(d);
  }
  const std::string_view rest = Trim(std::string_view(m_line).substr(i));
  if (i == 0 || (!rest.empty() && rest.front() != ';')) {
    Fail(ChunkedError::kBadSize);
    return false;
  }
  m_line.clear();
  m_left = size;
  // Size 0 marks the last chunk. kData is therefore entered only with m_left above 0, which Feed
  // relies on to make progress in each pass.
  m_state = size == 0 ? State::kTrailer : State::kData;
  m_trailer = m_lineBytes = 0;
  return true;
}

// Takes one byte of framing; Feed keeps CRs to itself, so c is not one. False means the decoder
// has failed and Feed must stop.
bool CChunkedDecoder::LineByte(char c) {
  switch (m_state) {
    case State::kDataEnd:
      // Only the line end may follow the data.
      if (c != '\n') {
        Fail(ChunkedError::kMissingLineEnd);
        return false;
      }
      m_state = State::kSizeLine;
      return true;
    case State::kSizeLine:
      if (c == '\n') return EndSizeLine();
      // Bounds the memory a peer can claim by never sending a line end.
      if (m_line.size() >= kChunkLineLimit) {
        Fail(ChunkedError::kLineTooLong);
        return false;
      }
      m_line.push_back(c);
      return true;
    case State::kTrailer:
      // Trailer fields are dropped; the empty line ends the body.
      if (c != '\n') {
        ++m_lineBytes;
      } else if (m_lineBytes == 0) {
        m_state = State::kDone;
      } else {
        m_lineBytes = 0;
      }
      return true;
    default:
      return false;
  }
}

// out may be the same memory as in and needs room for in.size() bytes. Written in place, it cannot
// overtake the input, since framing is dropped and data is copied one to one. "3", CRLF, "abc",
// CRLF, "0", CRLF, CRLF yields "abc"; bytes after that final line end are ignored.
size_t CChunkedDecoder::Feed(std::span<const uint8_t> in, uint8_t* out) {
  size_t written = 0;
  for (size_t i = 0; i < in.size();) {
    switch (m_state) {
      case State::kData: {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(m_left, in.size() - i));
        // memmove: in place, out trails in.
        if (out + written != in.data() + i) std::memmove(out + written, in.data() + i, n);
        written += n;
        i += n;
        m_left -= n;
        if (m_left == 0) m_state = State::kDataEnd;
        break;
      }
      case State::kSizeLine:
      case State::kDataEnd:
      case State::kTrailer: {
        const char c = static_cast<char>(in[i++]);
        // Counts all trailer bytes, line ends included, because dropped fields could otherwise go
        // on without end.
        if (m_state == State::kTrailer && ++m_trailer > kChunkTrailerLimit) {
          Fail(ChunkedError::kTrailerTooLong);
          return written;
        }
        // m_cr is a member, so a CR ending one buffer is still matched with the LF that opens the
        // next. An LF alone is accepted as a line end; a CR followed by anything else, even
        // another CR, is not.
        if (m_cr && c != '\n') {
          Fail(ChunkedError::kBareCr);
          return written;
        }
        m_cr = c == '\r';
        if (!m_cr && !LineByte(c)) return written;
        break;
      }
      case State::kDone:
      case State::kFailed:
        return written;
    }
  }
  return written;
}

// "gzip, chunked" gives true and "chunked, gzip" false. With several such headers the last one
// that has a value decides; the status line has no colon or another name and is skipped.
bool NamesChunkedCoding(std::string_view head) {
  constexpr std::string_view kName = "transfer-encoding";
  bool chunked = false;
  while (!head.empty()) {
    const size_t lf = head.find('\n');
    std::string_view line = head.substr(0, lf);
    head.remove_prefix(lf == std::string_view::npos ? head.size() : lf + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !EqualNoCase(line.substr(0, colon), kName)) continue;
    // The codings in the order applied; chunked must be the last of them.
    std::string_view value = Trim(line.substr(colon + 1));
    const size_t comma = value.rfind(',');
    if (comma != std::string_view::npos) value = Trim(value.substr(comma + 1));
    if (!value.empty()) chunked = EqualNoCase(value, "chunked");
  }
  return chunked;
}

// As with the decoder, out may be in itself and needs room for in.size() bytes.
size_t CReplyBody::Feed(std::span<const uint8_t> in, uint8_t* out) {
  size_t i = 0;
  size_t written = 0;
  // The header passes unchanged, as it is read.
  while (m_state == State::kHead && i < in.size()) {
    const char c = static_cast<char>(in[i]);
    m_head.push_back(c);
    out[written++] = in[i++];
    constexpr std::string_view kStart = "HTTP/";
    // Compares the first five characters one at a time. A reply that departs from "HTTP/" is no
    // header to wait for, so it passes through from there on.
    if (m_head.size() <= kStart.size() && Lower(c) != Lower(kStart[m_head.size() - 1])) {
      m_state = State::kPlain;
    } else if (c == '\n') {
      // m_emptyLine says that nothing but CRs came since the last LF, so this LF closes the
      // header. The size test keeps a leading LF from counting as one.
      if (m_emptyLine && m_head.size() > 1) {
        m_chunked = NamesChunkedCoding(m_head);
        m_state = m_chunked ? State::kBody : State::kPlain;
        m_head.clear();
        m_head.shrink_to_fit();
      }
      m_emptyLine = true;
    } else if (c != '\r') {
      m_emptyLine = false;
    }
    // A header that reaches the limit is no longer collected; the rest of the reply passes
    // undecoded.
    if (m_state == State::kHead && m_head.size() >= kReplyHeadLimit) m_state = State::kPlain;
  }
  if (i == in.size()) return written;
  if (m_state == State::kPlain) {
    const size_t n = in.size() - i;
    if (out + written != in.data() + i) std::memmove(out + written, in.data() + i, n);
    return written + n;
  }
  // Body bytes that arrived in the same buffer as the end of the header are decoded right away,
  // behind the header.
  return written + m_decoder.Feed(in.subspan(i), out + written);
}

platform::RecvResult RecvReply(int fd, CReplyBody& body, void* buffer, size_t size, const platform::Deadline& deadline) {
  return ReceiveBody(body, buffer, size, [&](void* out, size_t n) { return platform::RecvSome(fd, out, n, deadline); });
}

platform::RecvResult RecvReplyPart(int fd, CReplyBody& body, void* buffer, size_t size,
                                   const platform::PartDeadline& part, uint32_t waitMs) {
  return ReceiveBody(body, buffer, size,
                     [&](void* out, size_t n) { return platform::RecvPart(fd, out, n, part, waitMs); });
}

}  // namespace netdev
