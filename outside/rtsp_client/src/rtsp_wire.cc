/*
 * Turns the bytes of an RTSP connection into messages and '$' frames, and reads or builds the
 * header and description text that goes with them. Received bytes enter through Space and Filled;
 * Next takes whole items out, with HeadEnd finding a message's blank line and ParseMessage
 * splitting its head. The remaining functions hold no state between calls: they work on header
 * values or a body, and the result of ParseChallenges is the input of Authorization. Next has to
 * be drained until it asks for more before Space is called, because the buffer's size limit counts
 * on one unfinished item at most being held.
 */
#include "rtsp_wire.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/md5.h>
}

namespace rtsp_client {
namespace {

// The most one item can take: a head and its body, or a head's worth of stray bytes and a frame.
constexpr size_t kMaxItem = InterleavedBuffer::kMaxHead + std::max(InterleavedBuffer::kMaxBody, size_t{4 + 65535});

bool EqualNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: std::tolower is undefined for a negative char, and header bytes can
           // be 0x80 or above.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Calls fn(line) for every line, '\r' before the '\n' removed.
template <typename Fn>
void ForEachLine(std::string_view text, Fn fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    // A last line without '\n' has been passed on by now. Text that ends in '\n' gives no extra
    // empty line, while "a\n\nb" gives "a", "" and "b".
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Digits only, at most 9 of them: a value that fits an int.
std::optional<int> SmallNumber(std::string_view s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : s) {
    // Signs and spaces are refused too, so callers trim first; "-1" and "1 " both give nullopt.
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// End of the head (just past its blank line) in bytes [0, n), or 0 while it is incomplete.
size_t HeadEnd(const uint8_t* p, size_t n) {
  size_t lineStart = 0;
  for (;;) {
    // When lineStart has reached n the search length is 0, memchr finds nothing and the head
    // counts as incomplete.
    const void* nl = std::memchr(p + lineStart, '\n', n - lineStart);
    if (!nl) return 0;
    size_t at = static_cast<size_t>(static_cast<const uint8_t*>(nl) - p);
    size_t len = at - lineStart;
    // A blank line is "\n" or "\r\n", and the first line never counts as one. For "A\r\n\r\n" the
    // second line starts at 3, its '\n' is at 4 and its length is 1, so the result is 5.
    if (lineStart > 0 && (len == 0 || (len == 1 && p[lineStart] == '\r'))) return at + 1;
    lineStart = at + 1;
  }
}

std::string Hex(const uint8_t* digest, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

std::string Md5Hex(std::string_view text) {
  uint8_t digest[16];
  av_md5_sum(digest, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return Hex(digest, sizeof digest);
}

// The parameters of one challenge ("realm=\"x\", nonce=y"), names in lower case.
std::vector<std::pair<std::string, std::string>> ChallengeParams(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == ',' || s[i] == '\t')) ++i;
    // A name runs to '=' or ','. One that meets ',' or the end first is kept with an empty value.
    size_t nameStart = i;
    while (i < s.size() && s[i] != '=' && s[i] != ',') ++i;
    std::string name(Trim(s.substr(nameStart, i - nameStart)));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value;
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && s[i] == ' ') ++i;
      if (i < s.size() && s[i] == '"') {
        ++i;
        // Commas inside quotes belong to the value, so qop="auth,auth-int" stays one parameter. A
        // missing closing quote ends the value at the end of the text.
        while (i < s.size() && s[i] != '"') {
          // A backslash is dropped and the character after it taken literally, so an escaped quote
          // does not end the value.
          if (s[i] == '\\' && i + 1 < s.size()) ++i;
          value += s[i++];
        }
        if (i < s.size()) ++i;  // the closing quote
      } else {
        size_t valueStart = i;
        while (i < s.size() && s[i] != ',') ++i;
        value = std::string(Trim(s.substr(valueStart, i - valueStart)));
      }
    }
    if (!name.empty()) out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

}  // namespace

// The view points into this message's headers, so it must not outlive them or a change to them.
std::optional<std::string_view> RtspMessage::Header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (EqualNoCase(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::vector<std::string_view> RtspMessage::AllHeaders(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : headers)
    if (EqualNoCase(n, name)) out.emplace_back(v);
  return out;
}

std::optional<RtspMessage> ParseMessage(std::string_view head, std::string_view body) {
  RtspMessage m;
  bool first = true;
  bool ok = false;
  // A return inside this callback ends one line, not the parse; `ok` carries the verdict on the
  // first line to the end.
  ForEachLine(head, [&](std::string_view line) {
    if (first) {
      first = false;
      if (StartsNoCase(line, "RTSP/")) {
        size_t sp = line.find(' ');
        if (sp == std::string_view::npos) return;
        std::string_view rest = line.substr(sp + 1);
        // For "RTSP/1.0 200 OK" the rest is "200 OK" and the code 200. The version is not checked.
        std::optional<int> code = SmallNumber(rest.substr(0, rest.find(' ')));
        if (!code || *code < 100 || *code > 999) return;
        m.status = *code;
        ok = true;
      } else {
        size_t sp = line.find(' ');
        // A request needs a non-empty word before its first space. What follows the method is not
        // kept, and status stays 0, which marks the message as a request.
        if (sp == 0 || sp == std::string_view::npos) return;
        m.method = std::string(line.substr(0, sp));
        ok = true;
      }
      return;
    }
    if (!ok || line.empty()) return;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    m.headers.emplace_back(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
  });
  if (!ok) return std::nullopt;
  m.body = std::string(body);
  return m;
}

InterleavedBuffer::InterleavedBuffer() : m_buf(kStartCapacity) {}

// May move or reallocate the bytes, which invalidates earlier spans from here and frames from
// Next. With 14000 bytes held at the front of 16384, the room is 2384, below kMinRoom, so the
// buffer doubles to 32768. Later steps are 65536 and then the cap, 86019.
std::span<uint8_t> InterleavedBuffer::Space() {
  // With nothing held, rewinding both positions regains the whole buffer without a copy.
  if (m_begin == m_end) {
    m_begin = m_end = 0;
  } else if (m_buf.size() - m_end < kMinRoom && m_begin > 0) {
    // What is held is the start of one item (Next took every whole one): moved to the front, it
    // is at most one frame or reply.
    std::memmove(m_buf.data(), m_buf.data() + m_begin, m_end - m_begin);
    m_end -= m_begin;
    m_begin = 0;
  }
  // An item longer than the buffer: doubled, up to what the longest item and a receive's room
  // take (an item cannot be longer; Next refuses one that would be).
  if (m_buf.size() - m_end < kMinRoom && m_buf.size() < kMaxItem + kMinRoom)
    m_buf.resize(std::min(std::max(2 * m_buf.size(), m_end + kMinRoom), kMaxItem + kMinRoom));
  return {m_buf.data() + m_end, m_buf.size() - m_end};
}

// n is the number of bytes written at the start of the last Space span; the clamp keeps m_end
// inside the buffer.
void InterleavedBuffer::Filled(size_t n) { m_end = std::min(m_end + n, m_buf.size()); }

// m_begin moves past an item only once all of it is held. After kNeedMore the same bytes are
// looked at again from the item's start, so no parse state has to be kept between receives.
InterleavedBuffer::Item InterleavedBuffer::Next(uint8_t& channel, std::span<const uint8_t>& frame,
                                                RtspMessage& message) {
  for (;;) {
    if (m_begin == m_end) return Item::kNeedMore;
    const uint8_t* p = m_buf.data() + m_begin;
    const size_t held = m_end - m_begin;
    if (p[0] == '$') {
      // The four-byte frame head must be complete before the length in p[2] and p[3] is read.
      if (held < 4) return Item::kNeedMore;
      // The length is big-endian and leaves out the head: bytes 0x05 0xDC mean 1500, so 1504 bytes
      // are taken.
      const size_t len = (size_t{p[2]} << 8) | p[3];
      if (held < 4 + len) return Item::kNeedMore;
      channel = p[1];
      frame = {p + 4, len};
      m_begin += 4 + len;
      return Item::kFrame;
    }
    // Line ends left after a message, or bytes that belong to nothing: a message starts with a
    // letter ("RTSP/1.0 ..." or a method).
    if (!std::isalpha(p[0])) {
      // One byte is dropped at a time, so reading resumes at the next '$' or letter.
      ++m_begin;
      continue;
    }
    const size_t headEnd = HeadEnd(p, std::min(held, kMaxHead));
    // With kMaxHead bytes held and no blank line among them, more data cannot help; with fewer,
    // the rest of the head may still come.
    if (headEnd == 0) return held >= kMaxHead ? Item::kBad : Item::kNeedMore;
    std::string_view head(reinterpret_cast<const char*>(p), headEnd);
    // The head is parsed before the body is there, because Content-Length tells how many bytes to
    // wait for.
    std::optional<RtspMessage> parsed = ParseMessage(head, {});
    size_t bodyLen = 0;
    if (parsed) {
      if (auto cl = parsed->Header("Content-Length")) {
        std::optional<int> n = SmallNumber(*cl);
        // Without a usable length the start of the next item is unknown, so the stream is given up
        // rather than guessed at. 65536 is accepted, 65537 is not.
        if (!n || static_cast<size_t>(*n) > kMaxBody) return Item::kBad;
        bodyLen = static_cast<size_t>(*n);
      }
    }
    if (held < headEnd + bodyLen) return Item::kNeedMore;
    m_begin += headEnd + bodyLen;
    if (!parsed) continue;  // a head that is neither a reply nor a request: passed over
    // p still points at the head: advancing m_begin moved no bytes.
    parsed->body.assign(reinterpret_cast<const char*>(p) + headEnd, bodyLen);
    message = std::move(*parsed);
    return Item::kMessage;
  }
}

std::optional<std::pair<int, int>> InterleavedChannels(std::string_view transport) {
  // Only the first of several transports counts: it is the one the server chose.
  transport = transport.substr(0, transport.find(','));
  bool tcp = false;
  std::optional<std::pair<int, int>> channels;
  size_t pos = 0;
  bool firstPart = true;
  // For "RTP/AVP/TCP;unicast;interleaved=0-1" the parts give tcp, nothing, then the pair (0, 1).
  while (pos <= transport.size()) {
    size_t semi = transport.find(';', pos);
    std::string_view part = Trim(transport.substr(pos, semi == std::string_view::npos ? semi : semi - pos));
    if (firstPart) {
      tcp = EqualNoCase(part, "RTP/AVP/TCP");
      firstPart = false;
    } else if (StartsNoCase(part, "interleaved=")) {
      std::string_view v = part.substr(12);
      size_t dash = v.find('-');
      std::optional<int> a = SmallNumber(v.substr(0, dash));
      // A single number stands for both channels: "interleaved=2" gives (2, 2).
      std::optional<int> b = dash == std::string_view::npos ? a : SmallNumber(v.substr(dash + 1));
      // A '$' frame carries its channel in one byte, so numbers above 255 could not match any
      // frame.
      if (a && b && *a <= 255 && *b <= 255) channels = std::make_pair(*a, *b);
    }
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  if (!tcp || !channels) return std::nullopt;
  return channels;
}

SessionHeader ParseSession(std::string_view value) {
  SessionHeader s;
  size_t semi = value.find(';');
  s.id = std::string(Trim(value.substr(0, semi)));
  // "abc;timeout=30" gives id "abc" and 30 seconds. Unknown parameters are passed over.
  while (semi != std::string_view::npos) {
    size_t next = value.find(';', semi + 1);
    std::string_view part = Trim(value.substr(semi + 1, next == std::string_view::npos ? next : next - semi - 1));
    if (StartsNoCase(part, "timeout=")) {
      std::optional<int> t = SmallNumber(part.substr(8));
      // A zero or malformed timeout leaves the default in place.
      if (t && *t > 0) s.timeoutS = *t;
    }
    semi = next;
  }
  return s;
}

SdpSummary SummariseSdp(std::string_view sdp, std::string_view base, bool video, bool audio) {
  SdpSummary out;
  out.aggregate = std::string(base);
  bool inMedia = false;  // after the first m= line
  bool skip = false;     // in a media of a kind not asked for
  ForEachLine(sdp, [&](std::string_view line) {
    if (line.size() < 2 || line[1] != '=') return;
    std::string_view value = line.substr(2);
    if (line[0] == 'm') {
      inMedia = true;
      std::string_view kind = value.substr(0, value.find(' '));
      const bool isVideo = kind == "video";
      skip = !((isVideo && video) || (kind == "audio" && audio));
      if (skip) return;
      SdpMedia m;
      m.video = isVideo;
      // A media with no control line of its own keeps the aggregate URL.
      m.control = out.aggregate;
      // "video <port> <protocol> <formats...>"
      std::vector<std::string_view> words;
      size_t pos = 0;
      while (pos < value.size()) {
        size_t sp = value.find(' ', pos);
        std::string_view w = value.substr(pos, sp == std::string_view::npos ? sp : sp - pos);
        if (!w.empty()) words.push_back(w);
        if (sp == std::string_view::npos) break;
        pos = sp + 1;
      }
      if (words.size() >= 3) m.protocol = std::string(words[2]);
      // The words from the fourth on are formats: "video 0 RTP/AVP 96 97" gives payload types 96
      // and 97. Formats that are not numbers up to 127 are left out.
      for (size_t i = 3; i < words.size(); ++i)
        if (std::optional<int> pt = SmallNumber(words[i]); pt && *pt <= 127) m.payloadTypes.push_back(*pt);
      out.media.push_back(std::move(m));
      return;
    }
    // The skip test matters: a skipped media was not added to out.media, so its control line would
    // otherwise change the media before it.
    if (line[0] != 'a' || skip || !StartsNoCase(value, "control:")) return;
    std::string_view control = value.substr(8);
    if (!inMedia) {
      // Any other description-level control, such as "*", leaves the base URL as the aggregate.
      if (StartsNoCase(control, "rtsp://")) out.aggregate = std::string(control);
      return;
    }
    // The list cannot be empty here: past an m= line and not skipping means that media was pushed.
    std::string& target = out.media.back().control;
    if (control.find(':') != std::string_view::npos) {  // a URL of its own
      target = std::string(control);
    } else {
      if (target.empty() || target.back() != '/') target += '/';
      target += control;
    }
  });
  return out;
}

AuthChallenge ParseChallenges(const std::vector<std::string_view>& wwwAuthenticate) {
  AuthChallenge best;
  for (std::string_view value : wwwAuthenticate) {
    value = Trim(value);
    AuthChallenge c;
    std::string_view params;
    auto scheme = [&](std::string_view name) {
      // The name must end at a space or at the end of the value, so a longer word that merely
      // begins with "Digest" does not match.
      return StartsNoCase(value, name) && (value.size() == name.size() || value[name.size()] == ' ');
    };
    if (scheme("Digest")) {
      c.scheme = AuthChallenge::Scheme::kDigest;
      params = value.substr(6);
    } else if (scheme("Basic")) {
      c.scheme = AuthChallenge::Scheme::kBasic;
      params = value.substr(5);
    } else {
      continue;
    }
    // This relies on the order of the enum, kNone < kBasic < kDigest: a Basic challenge after a
    // Digest one is ignored.
    if (c.scheme < best.scheme) continue;
    for (auto& [name, v] : ChallengeParams(params)) {
      if (name == "realm") c.realm = v;
      else if (name == "nonce") c.nonce = v;
      else if (name == "opaque") c.opaque = v;
      else if (name == "algorithm") c.algorithm = v;
      else if (name == "stale") c.stale = EqualNoCase(v, "true");
      else if (name == "qop") {
        std::string_view q = v;
        while (!q.empty()) {
          size_t comma = q.find(',');
          // Only the exact word counts: "auth,auth-int" sets the flag, "auth-int" alone does not.
          if (EqualNoCase(Trim(q.substr(0, comma)), "auth")) c.qopAuth = true;
          if (comma == std::string_view::npos) break;
          q.remove_prefix(comma + 1);
        }
      }
    }
    best = std::move(c);
  }
  return best;
}

std::optional<std::string> Authorization(const AuthChallenge& c, std::string_view user, std::string_view password,
                                         std::string_view method, std::string_view uri, unsigned nc,
                                         std::string_view cnonce) {
  if (c.scheme == AuthChallenge::Scheme::kBasic) {
    std::string login = std::string(user) + ":" + std::string(password);
    std::string out(AV_BASE64_SIZE(login.size()), '\0');
    if (!av_base64_encode(out.data(), static_cast<int>(out.size()), reinterpret_cast<const uint8_t*>(login.data()),
                          static_cast<int>(login.size())))
      return std::nullopt;
    // AV_BASE64_SIZE counts the terminating NUL. "a:b" gets 5 bytes, of which the 4 characters
    // "YTpi" are kept.
    out.resize(std::strlen(out.c_str()));
    return "Basic " + out;
  }
  if (c.scheme != AuthChallenge::Scheme::kDigest) return std::nullopt;
  const bool sess = EqualNoCase(c.algorithm, "MD5-sess");
  // An absent algorithm is treated as MD5.
  if (!c.algorithm.empty() && !sess && !EqualNoCase(c.algorithm, "MD5")) return std::nullopt;
  // Eight hex digits and the NUL: nc 1 gives "00000001". The same text goes into the hash and the
  // header, since the server recomputes the hash from what it is sent.
  char count[9];
  std::snprintf(count, sizeof count, "%08x", nc);
  std::string ha1 = Md5Hex(std::string(user) + ":" + c.realm + ":" + std::string(password));
  if (sess) ha1 = Md5Hex(ha1 + ":" + c.nonce + ":" + std::string(cnonce));
  // Method and uri have to be those of the request being sent, or the server's own hash will
  // differ.
  const std::string ha2 = Md5Hex(std::string(method) + ":" + std::string(uri));
  const std::string response =
      c.qopAuth ? Md5Hex(ha1 + ":" + c.nonce + ":" + count + ":" + std::string(cnonce) + ":auth:" + ha2)
                : Md5Hex(ha1 + ":" + c.nonce + ":" + ha2);
  // Escapes quotes and backslashes for the header only; the hashes above use the plain text.
  auto quoted = [](std::string_view v) {
    std::string q = "\"";
    for (char ch : v) {
      if (ch == '"' || ch == '\\') q += '\\';
      q += ch;
    }
    return q + "\"";
  };
  std::string out = "Digest username=" + quoted(user) + ", realm=" + quoted(c.realm) + ", nonce=" + quoted(c.nonce) +
                    ", uri=" + quoted(uri) + ", response=\"" + response + "\"";
  if (!c.algorithm.empty()) out += ", algorithm=" + c.algorithm;
  if (!c.opaque.empty()) out += ", opaque=" + quoted(c.opaque);
  if (c.qopAuth) out += ", qop=auth, cnonce=" + quoted(cnonce) + ", nc=" + count;
  return out;
}

std::string PercentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so a trailing "%4" is copied as it stands. For "%41"
    // the sum is 4 * 16 + 1 = 65, which is 'A'.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      // Decoded output is not scanned again: "%2541" becomes "%41", not "A".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace rtsp_client
