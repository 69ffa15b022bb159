/*
 * Turns camera replies into values, stream names into sizes and suffixes, PTZ actions into request
 * paths, and stream bytes into typed parts. The reply parsers share ReplyValue and LeadingInt, so
 * a missing or unreadable number leaves the caller's value as it was or gives a neutral answer.
 * BuildPtzPath works from a table, apart from the speed and autofocus actions. CStreamReader first
 * settles the HTTP status, then passes the remaining bytes to a multipart reader; once it reaches
 * a final status it keeps it.
 */
#include "panasonic_protocol.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/ptz_record.h"
#include "framework_a/cgi_request.h"

namespace panasonic {

namespace {

// The motions, iris, focus and autopan.
constexpr netdev::PtzRecord kPtz{
    .caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, 6, PTZ_CAP_FOCUS, PTZ_CAP_FOCUS_AUTO, PTZ_CAP_AUTOPAN_START,
                               PTZ_CAP_AUTOPAN_STOP}),
    .pan = {1, 256, 128},
    .tilt = {1, 256, 128},
    .presets = 256};

// The casts to unsigned char are needed because tolower is undefined for negative char values.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The value of "name=" in a reply, when present and not empty.
std::optional<std::string> ReplyValue(const char* reply, const char* name) {
  if (!reply) return std::nullopt;
  char value[256];
  if (generic::CutReplyValue(generic::ReplyCut::kGenerationA, reply, name, "=", nullptr, value,
                             sizeof(value)) != S_OK ||
      !value[0])
    return std::nullopt;
  return std::string(value);
}

// A leading decimal integer (blanks, one sign, digits) that fits an int after multiplying by scale.
std::optional<int> LeadingInt(std::string_view text, long long scale = 1) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  long long n = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    n = n * 10 + (text[i] - '0');
    // Testing after each digit keeps n small enough that the next step cannot overflow long long,
    // however many digits come. With scale 1000, "2147483" passes and "2147484" is refused.
    if (n * scale > INT_MAX) return std::nullopt;
  }
  n *= scale;
  // Text after the digits is ignored, so "32kb" with scale 1000 gives 32000.
  return static_cast<int>(negative ? -n : n);
}

void TakeInt(const char* reply, const char* name, long long scale, int* out) {
  if (auto v = ReplyValue(reply, name))
    if (auto n = LeadingInt(*v, scale)) *out = *n;
}

// The PTZ requests by action code: start path, stop path ("" = none), and what the start path's
// "%d" takes.
enum class Arg { kNone, kMinusPan, kPan, kMinusTilt, kTilt, kPreset };
// A stop path of "" makes BuildPtzPath answer false for a stop. Each start path with "%d" needs an
// arg other than kNone, since kNone copies the path unchanged.
struct PtzRow {
  int action;
  const char* start;
  const char* stop;
  Arg arg;
};
constexpr PtzRow kPtzRows[] = {
    {1, "cgi-bin/directctrl?rpan=%d&rtilt=0", "cgi-bin/directctrl?rpan=0&rtilt=0", Arg::kMinusPan},
    {2, "cgi-bin/directctrl?rpan=%d&rtilt=0", "cgi-bin/directctrl?rpan=0&rtilt=0", Arg::kPan},
    {3, "cgi-bin/directctrl?rpan=0&rtilt=%d", "cgi-bin/directctrl?rpan=0&rtilt=0", Arg::kMinusTilt},
    {4, "cgi-bin/directctrl?rpan=0&rtilt=%d", "cgi-bin/directctrl?rpan=0&rtilt=0", Arg::kTilt},
    {5, "cgi-bin/directctrl?zoom=3", "cgi-bin/directctrl?zoom=0", Arg::kNone},
    {6, "cgi-bin/directctrl?zoom=-3", "cgi-bin/directctrl?zoom=0", Arg::kNone},
    {7, "cgi-bin/camposiset?presetset=%d", "", Arg::kPreset},
    {8, "cgi-bin/camctrl?preset=%d", "", Arg::kPreset},
    {9, "cgi-bin/camctrl?focus=-3", "cgi-bin/camctrl?focus=0", Arg::kNone},
    {10, "cgi-bin/directctrl?focus=3", "cgi-bin/directctrl?focus=0", Arg::kNone},
    {12, "cgi-bin/camctrl?iris=2", "", Arg::kNone},
    {13, "cgi-bin/camctrl?iris=-2", "", Arg::kNone},
    {15, "cgi-bin/camctrl?atpan=on", "", Arg::kNone},
    {16, "cgi-bin/camctrl?atpan=off", "", Arg::kNone},
};
constexpr int kFocusAuto = 11;
constexpr int kPanSpeed = 19;
constexpr int kTiltSpeed = 20;

// The template with its one "%d" replaced; the templates are ours, so the number is the only
// thing formatted.
std::string WithNumber(const char* tmpl, int n) { return generic::SubstituteNumber(tmpl, n); }

}  // namespace

void ParseCameraInfo(const char* reply, CameraValues* v) {
  if (!reply || !v) return;
  TakeInt(reply, "UID", 1, &v->uid);
  TakeInt(reply, "aBitrate", 1000, &v->talkBitRate);
  TakeInt(reply, "aOutInterval", 1, &v->talkInterval);
  if (auto ratio = ReplyValue(reply, "ratio")) v->ratio43 = EqualNoCase(*ratio, "4_3") ? 1 : 0;
  TakeInt(reply, "800_600", 1, &v->value800x600);
  TakeInt(reply, "aBitrate", 1000, &v->audioBitRate);
}

int RatioClass(const char* reply) {
  int cls = 0;
  if (auto ratio = ReplyValue(reply, "ratio")) cls = EqualNoCase(*ratio, "4_3") ? 1 : 3;
  // Read after the ratio so that a non-zero value overrides it; zero or a non-number leaves the
  // class from the ratio.
  if (auto v = ReplyValue(reply, "800_600"))
    if (auto n = LeadingInt(*v); n && *n != 0) cls = 2;
  return cls;
}

bool FilterProfileName(std::string_view name, int cls, std::string* shown) {
  // Only the last underscore counts: under class 1, "a_b_1" is shown as "a_b", while "a_b_3" is
  // removed.
  const size_t at = name.rfind('_');
  if (at == std::string_view::npos) {
    *shown = std::string(name);
    return true;
  }
  // A suffix that is not a number counts as 0, so it is refused under every known class. Under
  // class 0 nothing is refused, but the suffix is still cut off.
  const int n = LeadingInt(name.substr(at + 1)).value_or(0);
  if (cls != 0 && n != cls) return false;
  *shown = std::string(name.substr(0, at));
  return true;
}

std::string MjpegStreamName(std::string_view name, const CameraValues& v) {
  std::string out(name);
  // An underscore anywhere in the name counts as a suffix already present.
  if (out.find('_') != std::string::npos) return out;
  if (v.value800x600 != 0) return out + "_2";
  return out + (v.ratio43 ? "_1" : "_3");
}

bool StreamNameSize(std::string_view name, int* width, int* height) {
  const size_t blank = name.find(' ');
  if (blank == std::string_view::npos) return false;
  // The copy gives sscanf the terminating zero that a string_view does not promise.
  const std::string rest(name.substr(blank + 1));
  int w = 0, h = 0;
  // At most nine digits are read per side, so each number fits an int before the range check. For
  // "MJPEG 640x480" this gives 640 and 480.
  if (std::sscanf(rest.c_str(), "%9dx%9d", &w, &h) != 2 || !IsPictureSize(w, h)) return false;
  *width = w;
  *height = h;
  return true;
}

bool ParseAudioEncoding(const char* reply, int* encoding) {
  auto v = ReplyValue(reply, "iEncode");
  if (!v) return false;
  // This view points into v, which must outlive it. For a value of "2" in quotes, the opening
  // quote is dropped and the closing one ends the digits.
  std::string_view text(*v);
  if (!text.empty() && text.front() == '"') text.remove_prefix(1);
  auto n = LeadingInt(text);
  if (!n) return false;
  *encoding = *n;
  return true;
}

bool BuildPtzPath(int action, bool stop, int parameter, int presetStartIndex, PtzSpeeds* speeds,
                  std::string* path) {
  // False here means that there is nothing to send, not that the action failed: the new speed
  // takes effect with the next pan or tilt start.
  if (action == kPanSpeed || action == kTiltSpeed) {
    if (!stop) (action == kPanSpeed ? speeds->pan : speeds->tilt) = parameter;
    return false;
  }
  if (action == kFocusAuto) {
    if (stop) return false;
    *path = parameter ? "cgi-bin/camctrl?af=on" : "cgi-bin/camctrl?af=off";
    return true;
  }
  for (const PtzRow& row : kPtzRows) {
    if (row.action != action) continue;
    if (stop) {
      if (!*row.stop) return false;
      *path = row.stop;
      return true;
    }
    switch (row.arg) {
      case Arg::kNone: *path = row.start; break;
      // The table fixes the direction and PtzSpeeds the size: at pan speed 128, action 1 sends
      // rpan=-128 and action 2 sends rpan=128.
      case Arg::kMinusPan: *path = WithNumber(row.start, -speeds->pan); break;
      case Arg::kPan: *path = WithNumber(row.start, speeds->pan); break;
      case Arg::kMinusTilt: *path = WithNumber(row.start, -speeds->tilt); break;
      case Arg::kTilt: *path = WithNumber(row.start, speeds->tilt); break;
      // Preset numbers are shifted to the camera's numbering: parameter 4 with a start index of 1
      // asks for preset 5.
      case Arg::kPreset: *path = WithNumber(row.start, parameter + presetStartIndex); break;
    }
    return true;
  }
  return false;
}

void FillPtzInfo(_tagPTZINFO* info) { netdev::WritePtzInfo(kPtz, info); }

namespace {
netdev::MultipartOptions StreamOptions(uint64_t maxPartLength, bool checkPictures = true) {
  netdev::MultipartOptions o;
  o.wholeJpeg = checkPictures;
  o.boundary = "--myboundary";
  o.boundaryEveryPart = true;
  o.boundaryWindow = kBoundaryWindow;
  o.typeWindow = kTypeWindow;
  o.headerLimit = kPartHeaderLimit;
  o.maxPartLength = maxPartLength;
  return o;
}
}  // namespace

CStreamReader::CStreamReader(uint64_t maxPartLength) : m_parts(StreamOptions(maxPartLength)) {}
CStreamReader::CStreamReader(uint64_t maxPartLength, bool carryKind)
    : m_parts(StreamOptions(maxPartLength, !carryKind)), m_carryKind(carryKind) {}

void CStreamReader::Feed(std::span<const uint8_t> bytes) {
  if (m_final != Status::kNeedMore) return;
  if (!m_statusChecked) {
    // The status bytes may be spread over several calls, and the rest of the block that completes
    // them goes on to m_parts. Blocks of 12 and 100 bytes put 12 and then 8 into m_head, leaving
    // 92 for the parts.
    const size_t take = std::min(bytes.size(), kStatusBytes - m_head.size());
    m_head.append(reinterpret_cast<const char*>(bytes.data()), take);
    bytes = bytes.subspan(take);
    if (m_head.size() < kStatusBytes) return;
    m_statusChecked = true;
    m_final = CheckStatus(m_head);
    if (m_final != Status::kNeedMore) return;
  }
  m_parts.Feed(bytes);
}

// kNeedMore means the status is good and parts may follow. The blanks around the code keep it from
// matching inside a longer number.
CStreamReader::Status CStreamReader::CheckStatus(std::string_view head) {
  if (head.find(" 401 ") != std::string_view::npos) return Status::kUnauthorized;
  if (head.find(" 200 ") == std::string_view::npos) return Status::kFailed;
  return Status::kNeedMore;
}

CStreamReader::Status CStreamReader::Next(Part* out) {
  if (m_final != Status::kNeedMore) return m_final;
  // Until the status is known m_parts has received no bytes, so there is nothing to ask it for.
  if (!m_statusChecked) return Status::kNeedMore;
  netdev::MultipartPart part;
  switch (m_parts.Next(&part)) {
    case netdev::CMultipartReader::Status::kNeedMore: return Status::kNeedMore;
    // Stored in m_final, so later calls to Feed ignore their bytes and Next repeats this answer.
    case netdev::CMultipartReader::Status::kError: return m_final = Status::kFailed;
    case netdev::CMultipartReader::Status::kPart: break;
  }
  // The kind is told by the first ten bytes after "Content-Type:", blank included.
  const std::string_view type = std::string_view(part.contentType).substr(0, 9);
  out->kind = type.find("image") != std::string_view::npos   ? Kind::kImage
              : type.find("audio") != std::string_view::npos ? Kind::kAudio
                                                             : Kind::kOther;
  // With carryKind, the types image, other, audio, other come out as image, image, audio, audio.
  if (m_carryKind) {
    if (out->kind == Kind::kOther) out->kind = m_lastKind;
    m_lastKind = out->kind;
  }
  out->body = part.body;
  return Status::kPart;
}

// Take the remaining whole parts with Next before calling this, because afterwards Next returns
// only the final status. A stream that ends after good parts also gives kFailed, since this
// protocol reader has no status for a normal end.
CStreamReader::Status CStreamReader::Finish() {
  if (m_final != Status::kNeedMore) return m_final;
  if (!m_statusChecked && m_head.find(" 401 ") != std::string::npos) return m_final = Status::kUnauthorized;
  return m_final = Status::kFailed;
}

}  // namespace panasonic
