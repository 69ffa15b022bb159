/*
 * Builds request lines for the camera's XML interface and reads values out of its replies by plain
 * text search, without an XML parser. The reply readers look for a tag, take what follows it and
 * report a missing tag as an empty, absent or zero value instead of failing. The PTZ half turns a
 * worker message into a start or stop text through one table of codes, and both kinds are
 * formatted by FormatPtzBytes. No state is kept between calls.
 */
#include "everfocus_xml.h"

#include <cstdio>

#include "common/reply_readers.h"

namespace everfocus {

namespace {

// The value runs to the end of the reply when no "<" follows, so a reply cut short still yields
// what arrived. *found tells a missing tag from an empty value, and the returned view points into
// reply.
std::string_view TextUpToLt(std::string_view reply, std::string_view tag, bool* found) {
  const size_t at = reply.find(tag);
  *found = at != std::string_view::npos;
  if (!*found) return {};
  const size_t start = at + tag.size();
  const size_t end = reply.find('<', start);
  return reply.substr(start, (end == std::string_view::npos ? reply.size() : end) - start);
}

bool UrlSafe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// A decimal number at the start of text ("%d"): blanks, a sign, up to nine digits.
std::optional<int> LeadingInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const size_t digits = i;
  // Nine digits at most keep the value within int: 999999999 fits, and of "1234567890" only
  // 123456789 is read.
  int value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits < 9) value = value * 10 + (text[i++] - '0');
  if (i == digits) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

// Gives the request line alone, without line end or headers. The elements go in as they stand, so
// the caller must pass text that is fit for a URL.
std::string CommandRequest(std::string_view code, std::string_view elements) {
  std::string r = "GET /cgi-bin/cgiStream?video=2&xml=<CMD>";
  r.append(code).append(elements).append("</CMD> HTTP/1.1");
  return r;
}

SessionId ParseSessionId(std::string_view reply) {
  bool found = false;
  std::string_view id = TextUpToLt(reply, "<CID>", &found);
  SessionId s;
  if (!found) return s;
  if (id.empty()) {
    s.state = SessionId::State::kEmpty;
    return s;
  }
  // The cut comes before the check, so only the characters that are kept decide between kUnsafe
  // and kFound.
  id = id.substr(0, 63);
  for (char c : id)
    if (!UrlSafe(c)) {
      s.state = SessionId::State::kUnsafe;
      return s;
    }
  s.state = SessionId::State::kFound;
  s.id = std::string(id);
  return s;
}

std::optional<std::string> ParseModelName(std::string_view reply) {
  bool found = false;
  std::string_view name = TextUpToLt(reply, "<MODELNAME>", &found);
  if (!found || name.empty()) return std::nullopt;
  return std::string(name.substr(0, 31));
}

std::array<StreamEntry, 4> ParseStreamTable(std::string_view reply) {
  std::array<StreamEntry, 4> table{};
  for (int n = 1; n <= 4; ++n) {
    const std::string key = "<STREAMID>" + std::to_string(n);
    const size_t at = reply.find(key);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = reply.substr(at);
    StreamEntry& e = table[static_cast<size_t>(n - 1)];
    e.found = true;
    e.enabled = rest.find("<ENABLE>TRUE") != std::string_view::npos ? 1 : 0;
    bool has = false;
    // A missing tag leaves CODEC_UNKNOWN, while a format other than the two compared here counts
    // as H.264.
    if (std::string_view format = TextUpToLt(rest, "<FORMAT>", &has); has)
      e.codec = format == "MJPEG" ? CODEC_MJPEG : format == "MPEG4" ? CODEC_MPEG4 : CODEC_H264;
    if (const size_t f = rest.find("<FRAMERATE>"); f != std::string_view::npos)
      e.framesPerSecond = LeadingInt(rest.substr(f + 11)).value_or(0);
    if (std::string_view res = TextUpToLt(rest, "<RESOLUTION>", &has); has) {
      const size_t x = res.find('x');
      if (x != std::string_view::npos) {
        auto w = LeadingInt(res.substr(0, x));
        auto h = LeadingInt(res.substr(x + 1));
        // Width and height are set together or not at all: "320x240" gives both, "320x" leaves
        // both at 0.
        if (w && h) e.width = *w, e.height = *h;
      }
    }
  }
  return table;
}

std::array<std::optional<int>, 4> ParseImageValues(std::string_view reply) {
  // The position in this list is the image property number, so the order must stay as it is.
  static constexpr const char* kTags[4] = {"<CONTRAST>", "<BRIGHTNESS>", "<SATURATION>", "<HUE>"};
  std::array<std::optional<int>, 4> values{};
  for (size_t i = 0; i < 4; ++i) {
    const std::string_view tag = kTags[i];
    if (const auto value = netdev::ValueAfter(reply, tag, {.separator = "="})) values[i] = LeadingInt(*value);
  }
  return values;
}

std::string FormatPtzBytes(int address, int code, int value) {
  const unsigned a = static_cast<unsigned>(address) & 0xFF, c = static_cast<unsigned>(code) & 0xFF,
                 v = static_cast<unsigned>(value) & 0xFF;
  // The two constant zero bytes add nothing and are left out of the sum. Setting preset 1 gives
  // 250 + 117 + 32 + 1 = 400, and 400 % 128 = 16, sent as 0x10.
  const unsigned sum = (a + c + 0x20 + v) % 128;
  char text[96];
  std::snprintf(text, sizeof text, "<TEXT>0x%02X:0x%02X:0x20:0x00:0x%02X:0x00:0x%02X</TEXT>", a, c, v, sum);
  return text;
}

namespace {
struct PtzRow {
  int startCode, stopCode;
};
// By message 1 to 10: the start code and the stop code (a tilt stops with the opposite code).
constexpr PtzRow kMoves[10] = {{3, 3}, {4, 4}, {1, 2}, {2, 1}, {11, 11}, {12, 12}, {14, 14}, {13, 13}, {9, 9}, {10, 10}};
}  // namespace

std::optional<std::string> PtzStartText(unsigned message, int panSpeed, int tiltSpeed, int presetValue) {
  // The messages 1 to 10 index kMoves directly, so the enum order and the table rows must change
  // together.
  if (message >= kPanLeft && message <= kIrisClose) {
    int value = 64;
    // A clamped speed gives at most 23 * 10 = 230, which still fits the single value byte. Zoom,
    // focus and iris have no speed and keep 64.
    if (message <= kPanRight) value = ClampPtzSpeed(panSpeed) * 10;
    else if (message <= kTiltDown) value = ClampPtzSpeed(tiltSpeed) * 10;
    return FormatPtzBytes(kPtzAddress, kMoves[message - 1].startCode, value);
  }
  if (message == kSetPreset) return FormatPtzBytes(kPtzAddress, 117, presetValue);
  if (message == kGotoPreset) return FormatPtzBytes(kPtzAddress, 118, presetValue);
  return std::nullopt;
}

std::optional<std::string> PtzStopText(unsigned message) {
  if (message < kPanLeft || message > kIrisClose) return std::nullopt;
  // A stop carries value 0 whatever speed the move was started with, so no speed has to be
  // remembered for it.
  return FormatPtzBytes(kPtzAddress, kMoves[message - 1].stopCode, 0);
}

}  // namespace everfocus
