/*
 * Cuts a multipart byte stream into parts, each with its headers and a body whose size comes from
 * Content-Length. Feed appends bytes to m_buf, and Next drives a state machine over them, from
 * boundary to content type, header and body, until it has a part, needs more bytes or fails. Call
 * Next until it stops returning kPart, then Feed again. A returned body is a view tied to m_buf
 * and holds only until the following Feed or Next. An error is final: bytes fed after it are
 * ignored.
 */
#include "common/multipart_reader.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "common/stream_probes.h"
#include "devbase/netdev_types.h"

namespace netdev {

namespace {

constexpr std::string_view kContentType = "content-type:";
constexpr std::string_view kContentLength = "content-length:";

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Position of needle in hay[from, to), case-insensitive when asked; npos when absent.
size_t Find(std::span<const uint8_t> hay, size_t from, size_t to, std::string_view needle, bool noCase) {
  to = std::min(to, hay.size());
  // The first test keeps to - from from wrapping when from lies beyond the clipped end.
  if (from >= to || to - from < needle.size()) return std::string_view::npos;
  std::string_view text(reinterpret_cast<const char*>(hay.data()) + from, to - from);
  if (!noCase) {
    size_t at = text.find(needle);
    return at == std::string_view::npos ? at : from + at;
  }
  for (size_t i = 0; i + needle.size() <= text.size(); ++i)
    if (EqualNoCase(text.substr(i, needle.size()), needle)) return from + i;
  return std::string_view::npos;
}

// Content-Length: digits only after blanks; a value above max is kTooLong.
MultipartError ParseLength(std::string_view value, uint64_t max, uint64_t* out) {
  value = Trim(value);
  if (value.empty() || !std::isdigit(static_cast<unsigned char>(value.front())))
    return MultipartError::kBadLength;
  uint64_t n = 0;
  for (char c : value) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return MultipartError::kBadLength;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so a long run of digits stops early: with max 100, "10000" is
    // refused as soon as n reaches 1000.
    if (n > max) return MultipartError::kTooLong;
  }
  *out = n;
  return MultipartError::kNone;
}

}  // namespace

// Looks for two line ends in a row, each LF or CRLF. In the result, at is where the text before
// them stops and end is the first byte behind them: "a\r\n\r\nX" gives at 1 and end 5, the index
// of X.
std::optional<BlankLine> FindBlankLine(std::span<const uint8_t> data) {
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '\n') continue;
    size_t j = i + 1;
    if (j < data.size() && data[j] == '\r') ++j;
    if (j < data.size() && data[j] == '\n') return BlankLine{i > 0 && data[i - 1] == '\r' ? i - 1 : i, j + 1};
  }
  return std::nullopt;
}

const char* MultipartErrorText(MultipartError e) {
  switch (e) {
    case MultipartError::kNone: return "none";
    case MultipartError::kNoBoundary: return "no boundary";
    case MultipartError::kNoContentType: return "no content type";
    case MultipartError::kHeaderTooLong: return "part header too long";
    case MultipartError::kNoLength: return "no content length";
    case MultipartError::kBadLength: return "bad content length";
    case MultipartError::kTooLong: return "part too long";
  }
  return "?";
}

// Reads a signed number and ignores what follows its digits, so "25 fps" gives 25. The limit
// applies to the magnitude before the sign is put back, so -2147483648 is refused although an int
// could hold it.
std::optional<int> ParseHeaderInt(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
  long long n = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    n = n * 10 + (c - '0');
    if (n > INT_MAX) return std::nullopt;
  }
  return static_cast<int>(negative ? -n : n);
}

// The first header with that name wins. The pointer leads into headers, so it lasts only while the
// part is neither changed nor destroyed.
const std::string* MultipartPart::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (EqualNoCase(key, name)) return &value;
  return nullptr;
}

// Compares just the start, so parameters behind the type, as in "image/jpeg; x=1", do not prevent
// a match.
bool MultipartPart::TypeIs(std::string_view prefix) const {
  return contentType.size() >= prefix.size() &&
         EqualNoCase(std::string_view(contentType).substr(0, prefix.size()), prefix);
}

std::optional<int> MultipartPart::FrameRate() const {
  const std::string* v = Header("X-Framerate");
  return v ? ParseHeaderInt(*v) : std::nullopt;
}

std::optional<std::pair<int, int>> MultipartPart::Resolution() const {
  const std::string* v = Header("X-Resolution");
  if (!v) return std::nullopt;
  size_t star = v->find('*');
  if (star == std::string::npos) return std::nullopt;
  auto w = ParseHeaderInt(std::string_view(*v).substr(0, star));
  // Text behind the height is tolerated: "640*480p" still gives 480.
  auto h = ParseHeaderInt(std::string_view(*v).substr(star + 1));
  // "%d*%d": the width's digits must run up to the star.
  std::string_view left = Trim(std::string_view(*v).substr(0, star));
  // ParseHeaderInt stops quietly at a non-digit, so "640x*480" would pass as 640 without the look
  // at the last character before the star.
  if (!w || !h || left.empty() || !std::isdigit(static_cast<unsigned char>(left.back())))
    return std::nullopt;
  if (!IsPictureSize(*w, *h)) return std::nullopt;  // refused as a picture size
  return std::make_pair(*w, *h);
}

// Resets out first, so a reused part carries nothing over. On failure out keeps the headers read
// so far and error says why; both a content type and a length are required for success.
bool ParseMultipartHeader(std::string_view block, uint64_t maxLength, MultipartPart* out,
                          MultipartError* error) {
  out->contentType.clear();
  out->headers.clear();
  out->length = 0;
  out->body = {};
  bool haveType = false, haveLength = false;
  while (!block.empty()) {
    size_t eol = block.find('\n');
    std::string_view line = block.substr(0, eol);
    // A last line without LF takes the rest of the block, and the emptied block then ends the
    // loop.
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // not a header line; as the cameras' readers do
    std::string_view name = Trim(line.substr(0, colon));
    std::string_view value = Trim(line.substr(colon + 1));
    out->headers.emplace_back(std::string(name), std::string(value));
    // The constant carries a colon for the stream search in Next; name was cut before its colon,
    // so the constant loses it here. The first content type wins, and later ones stay in headers
    // only.
    if (!haveType && EqualNoCase(name, kContentType.substr(0, kContentType.size() - 1))) {
      out->contentType = std::string(value);
      haveType = true;
    } else if (EqualNoCase(name, kContentLength.substr(0, kContentLength.size() - 1))) {
      uint64_t n = 0;
      MultipartError e = ParseLength(value, maxLength, &n);
      // Repeated lengths are accepted only when they agree, since the length alone decides where
      // the body ends.
      if (e == MultipartError::kNone && haveLength && n != out->length) e = MultipartError::kBadLength;
      if (e != MultipartError::kNone) {
        *error = e;
        return false;
      }
      out->length = n;
      haveLength = true;
    }
  }
  if (!haveType || !haveLength) {
    *error = haveType ? MultipartError::kNoLength : MultipartError::kNoContentType;
    return false;
  }
  *error = MultipartError::kNone;
  return true;
}

CMultipartReader::CMultipartReader(MultipartOptions options)
    : m_options(std::move(options)), m_state(State::kSeekBoundary) {
  // Without a boundary string there is nothing to look for, so parts are found by their content
  // type alone.
  if (m_options.boundary.empty()) m_state = State::kSeekType;
}

// Steps over the body handed out by the previous Next. The step is put off until the next call so
// that the caller can still read the body in place.
void CMultipartReader::ReleaseReturnedBody() {
  m_pos += m_returned;
  m_returned = 0;
}

void CMultipartReader::Feed(std::span<const uint8_t> bytes) {
  ReleaseReturnedBody();
  if (m_state == State::kError) return;
  // Drop consumed bytes once they are the larger share, so the buffer stays near one part.
  if (m_pos > 0 && m_pos >= m_buf.size() / 2) {
    // With 1000 bytes buffered and 600 consumed, 400 move to the front; with 300 consumed nothing
    // moves. Waiting for half keeps the cost of moving low.
    m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(m_pos));
    m_pos = 0;
  }
  m_buf.insert(m_buf.end(), bytes.begin(), bytes.end());
}

CMultipartReader::Status CMultipartReader::Fail(MultipartError e) {
  m_state = State::kError;
  m_error = e;
  return Status::kError;
}

// Each pass either returns or moves to the following state. On kNeedMore position and state are
// kept, so the same search resumes after the next Feed.
CMultipartReader::Status CMultipartReader::Next(MultipartPart* out) {
  ReleaseReturnedBody();
  std::span<const uint8_t> buf(m_buf);
  for (;;) {
    const size_t avail = m_buf.size() - m_pos;
    switch (m_state) {
      case State::kError:
        return Status::kError;

      case State::kSeekBoundary: {
        const std::string& b = m_options.boundary;
        // The boundary must lie wholly inside the window. One split between two Feed calls is not
        // found at first, but m_pos has not moved, so it is found once its remaining bytes arrive.
        size_t at = Find(buf, m_pos, m_pos + m_options.boundaryWindow, b, false);
        if (at == std::string_view::npos)
          return avail >= m_options.boundaryWindow ? Fail(MultipartError::kNoBoundary) : Status::kNeedMore;
        m_pos = at + b.size();
        m_state = State::kSeekType;
        break;
      }

      case State::kSeekType: {
        size_t at = Find(buf, m_pos, m_pos + m_options.typeWindow, kContentType, true);
        if (at == std::string_view::npos)
          return avail >= m_options.typeWindow ? Fail(MultipartError::kNoContentType) : Status::kNeedMore;
        // Stays on the header's name instead of passing it, because ParseMultipartHeader must read
        // this line too. Lines ahead of it are skipped.
        m_pos = at;
        m_state = State::kHeader;
        break;
      }

      case State::kHeader: {
        // The blank line itself must also fit within headerLimit.
        const auto end = FindBlankLine(buf.subspan(m_pos, std::min(avail, m_options.headerLimit)));
        if (!end) return avail >= m_options.headerLimit ? Fail(MultipartError::kHeaderTooLong) : Status::kNeedMore;
        std::string_view block(reinterpret_cast<const char*>(m_buf.data()) + m_pos, end->at);
        MultipartError e;
        if (!ParseMultipartHeader(block, m_options.maxPartLength, &m_part, &e)) return Fail(e);
        m_pos += end->end;
        m_state = State::kBody;
        break;
      }

      case State::kBody: {
        if (avail < m_part.length) return Status::kNeedMore;
        // The cast loses nothing: the length was just found to be no larger than avail, which is a
        // size_t.
        const auto body = buf.subspan(m_pos, static_cast<size_t>(m_part.length));
        // Set before the picture is examined, so a dropped part leaves the reader in the same
        // state as a delivered one.
        m_state = m_options.boundaryEveryPart && !m_options.boundary.empty() ? State::kSeekBoundary
                                                                             : State::kSeekType;
        std::optional<std::span<const uint8_t>> picture = body;
        // Without a picture the part is dropped and counted in m_damaged, and the loop goes on to
        // the next part; a damaged picture does not end the stream.
        if (m_options.wholeJpeg && !body.empty() && m_part.TypeIs("image/jpeg")) picture = SoundJpegPicture(body);
        if (!picture) {
          // Nobody holds a view of this body, so it can be passed at once instead of through
          // m_returned.
          m_pos += body.size();
          m_part = MultipartPart();
          ++m_damaged;
          break;
        }
        *out = std::move(m_part);
        m_part = MultipartPart();
        out->body = *picture;
        // Counts the declared body, not the picture, so the position lands behind the whole part
        // even if the picture is shorter.
        m_returned = body.size();
        ++m_parts;
        return Status::kPart;
      }
    }
  }
}

}  // namespace netdev
