/*
 * Turns the camera's replies into values and the driver's commands into request texts, with no
 * input or output and no state kept between calls. Parameter replies are searched by full key, and
 * what is missing or unreadable mostly comes back as an absent value, so the caller can keep its
 * own. ParseStreamStatus is called again with a growing buffer until it finds a status line or
 * gives up. PtzRequest is driven by the kPtz table.
 */
#include "zavio_texts.h"

#include <cstdio>

#include "common/cgi_exchange.h"
#include "platform/text.h"
#include "stream_readers/byte_marker.h"

namespace zavio {
namespace {

using netdev::NumberAfter;
using netdev::WordAfter;

constexpr size_t kStatusSearchLimit = 10240;
// Counts the CR LF too, so at most 30 characters may follow the version and its blank.
constexpr size_t kStatusLineLimit = 32;
constexpr size_t kTypeWindow = 9;  // the first 10 bytes after the colon, its blank among them

// One command as a row: a, b and c are the texts put into the template that update selects. A null
// c means PtzRequest works out the last text from its arguments.
struct PtzEntry {
  PtzOp op;
  bool update;  // template B (param?action=update&PTZ.<a>.<b>=<c>), else A (<a>?<b>=<c>)
  const char* a;
  const char* b;
  const char* c;  // nullptr: the value or the name
};
constexpr PtzEntry kPtz[] = {
    {PtzOp::kTiltUp, false, "ptzset", "move", "up"},
    {PtzOp::kTiltDown, false, "ptzset", "move", "down"},
    {PtzOp::kPanLeft, false, "ptzset", "move", "left"},
    {PtzOp::kPanRight, false, "ptzset", "move", "right"},
    {PtzOp::kZoomIn, false, "ptzset", "zoom", "0"},
    {PtzOp::kZoomOut, false, "ptzset", "zoom", "1"},
    {PtzOp::kFocusNear, false, "ptzset", "focus", "0"},
    {PtzOp::kFocusFar, false, "ptzset", "focus", "1"},
    {PtzOp::kPanSpeed, true, "Speed", "PanSpeed", nullptr},
    {PtzOp::kTiltSpeed, true, "Speed", "TiltSpeed", nullptr},
    {PtzOp::kSetPreset, false, "ptzconfig", "setserverpresetname", nullptr},
    {PtzOp::kGotoPreset, false, "ptzset", "gotoserverpresetname", nullptr},
};

// The word after key within its own line (a value left empty does not take the next line's text),
// at most maxLength characters of it.
std::optional<std::string> WordOnLine(std::string_view reply, std::string_view key, size_t maxLength) {
  const auto line = netdev::LineValue(reply, key);
  return line ? WordAfter(*line, "", maxLength) : std::nullopt;
}

}  // namespace

Identity IdentifyProductReply(std::string_view reply) {
  Identity id;
  if (reply.find("ERROR") != std::string_view::npos) {
    id.refused = true;
    return id;
  }
  const auto word = WordOnLine(reply, "root.General.Brand.ProdNbr=", 63);
  if (!word) return id;
  // "AB12-3" gives "ZAVIO - AB12". Without a hyphen find returns npos, and substr then keeps the
  // whole word.
  id.model = "ZAVIO - " + word->substr(0, word->find('-'));
  return id;
}

StreamSettings ReadStreamSettings(std::string_view reply) {
  StreamSettings s;
  // The "=" belongs to the key: it keeps this search from matching "HTTPViewerPort2=", the MJPEG
  // port read next.
  s.mpeg4Port = NumberAfter(reply, "root.General.Network.UPnP.NATTraversal.HTTPViewerPort=");
  s.mjpegPort = NumberAfter(reply, "root.General.Network.UPnP.NATTraversal.HTTPViewerPort2=");
  s.rtspPort = NumberAfter(reply, "root.General.Network.RTSP.R0.Port=");
  constexpr std::string_view kResolution = "root.Image.I0.Appearance.Resolution=";
  if (const size_t at = reply.find(kResolution); at != std::string_view::npos) {
    // "<width>x<height>", the x right after the width's digits.
    const std::string_view rest = reply.substr(at + kResolution.size());
    // Counts the digits to know where the x must stand; ten are enough for the largest 32-bit int.
    size_t digits = 0;
    while (digits < rest.size() && digits < 10 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    const auto width = NumberAfter(rest, "");
    // For "640x480" digits is 3, rest[3] is the x, and the height is read from "480". If either
    // number is missing the resolution stays absent, so a width never comes without its height.
    if (width && digits > 0 && digits < rest.size() && rest[digits] == 'x')
      if (const auto height = NumberAfter(rest.substr(digits + 1), "")) s.resolution = std::make_pair(*width, *height);
  }
  s.rtspEnabled = NumberAfter(reply, "root.General.Network.RTSP.Enabled=");
  constexpr std::string_view kEncoding = "root.Audio.AudioSource.A0.AudioEncoding=";
  // Tells a missing key from an empty value, as WordOnLine returns nothing for both. A missing key
  // leaves the codec absent, while an empty value is taken like "g711".
  if (reply.find(kEncoding) != std::string_view::npos) {
    const auto word = WordOnLine(reply, kEncoding, 7);
    if (!word)
      s.audioCodec = static_cast<CODEC_TYPE>(0x700);
    else if (*word == "g711")
      s.audioCodec = static_cast<CODEC_TYPE>(0x700);
    else if (*word == "g721")
      s.audioCodec = static_cast<CODEC_TYPE>(0x1400);
    else if (*word == "g723")
      s.audioCodec = static_cast<CODEC_TYPE>(0xA00);
  }
  return s;
}

StatusLine ParseStreamStatus(std::span<const uint8_t> bytes) {
  StatusLine line;
  const std::span<const uint8_t> head = bytes.first(std::min(bytes.size(), kStatusSearchLimit));
  std::optional<size_t> at;
  for (const char* version : {"HTTP/1.0 ", "HTTP/1.1 "}) {
    // Both versions are tried and the earlier match wins, whichever is tested first.
    const auto found = stream_readers::FindMarker(head, version);
    if (found && (!at || *found < *at)) at = found;
  }
  if (!at) {
    // A status line may still begin in the last bytes of the window.
    if (bytes.size() >= kStatusSearchLimit + 8) line.state = StatusLine::State::kFailed;
    return line;
  }
  // Both version texts, with their blank, are 9 characters long.
  const size_t begin = *at + 9;
  const std::span<const uint8_t> rest = bytes.subspan(begin);
  const auto end = stream_readers::FindMarker(rest.first(std::min(rest.size(), kStatusLineLimit)), "\r\n");
  if (!end) {
    // With fewer than 32 bytes the line end may still arrive, so the state stays kNeedMore; with
    // 32 or more the line is too long.
    if (rest.size() >= kStatusLineLimit) line.state = StatusLine::State::kFailed;
    return line;
  }
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), *end);
  line.state = StatusLine::State::kFound;
  // For "HTTP/1.0 200 OK" and its CR LF at the start, begin is 9 and the end is found at 6, so 17
  // bytes are consumed.
  line.consumed = begin + *end + 2;
  // The added blank lets a bare "200" without a reason text match "200 ", while "2000" still does
  // not.
  const std::string padded = std::string(text) + " ";
  line.code = padded.rfind("200 ", 0) == 0   ? 200
              : padded.rfind("404 ", 0) == 0 ? 404
              : padded.rfind("401 ", 0) == 0 ? 401
                                             : 0;
  return line;
}

std::optional<PartKind> PartKindOf(std::string_view contentType) {
  // Only the start counts: "text/x-video" is cut to "text/x-vi" and gives no kind.
  const std::string_view head = contentType.substr(0, kTypeWindow);
  if (head.find("video") != std::string_view::npos) return PartKind::kMpeg4;
  if (head.find("image") != std::string_view::npos) return PartKind::kMjpeg;
  if (head.find("audio") != std::string_view::npos) return PartKind::kAudio;
  return std::nullopt;
}

// A complete request, since it is written straight to the video socket. kUserAgent already holds
// the header's name, so it goes in as a whole line.
std::string BuildStreamRequest(std::string_view path, std::string_view host, int port) {
  std::string r = "GET " + std::string(path) + " HTTP/1.1\r\nAccept: */*\r\n" + kUserAgent + "\r\nHost: " +
                  std::string(host) + ":" + std::to_string(port) +
                  "\r\nConnection: Keep-Alive\r\nCookie: VideoFmt=mpeg4; ProtocolType=3\r\n\r\n";
  return r;
}

void ReadPresetNames(std::string_view reply, PresetNames* names) {
  for (int i = 0; i < kPresetCount; ++i) {
    std::string& name = (*names)[static_cast<size_t>(i)];
    // Clears the old label first, so a preset whose key is absent ends up empty, not with its
    // earlier name.
    name.clear();
    // The dot after the number keeps P1 from matching P10.
    const std::string key = "root.PTZ.PresetPos.P" + std::to_string(i) + ".Label=";
    const auto line = netdev::LineValue(reply, key);
    if (!line) continue;
    const auto word = WordAfter(*line, "", 31);
    if (line->substr(0, 4) == "None" || !word)
      name = "None";
    else
      name = *word;
  }
}

std::optional<std::string> PtzRequest(PtzOp op, int value, std::string_view name) {
  const PtzEntry* e = nullptr;
  for (const PtzEntry& entry : kPtz)
    if (entry.op == op) e = &entry;
  if (!e) return std::nullopt;
  std::string c;
  // A fixed text wins, so value and name are ignored for moves, zoom and focus.
  if (e->c) {
    c = e->c;
  } else if (op == PtzOp::kSetPreset) {
    c = "Preset" + std::to_string(value);
  } else if (op == PtzOp::kGotoPreset) {
    // A line break in the label gives no request, which SendZavioPtzCommand reports as E_FAIL.
    if (name.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    c = platform::PercentEncode(name);
  } else {
    c = std::to_string(value);
  }
  // kPanSpeed with 40 ends in "param?action=update&PTZ.Speed.PanSpeed=40", and kZoomIn in
  // "ptzset?zoom=0".
  std::string line = e->update ? "GET /cgi-bin/operator/param?action=update&PTZ." + std::string(e->a) + "." + e->b +
                                     "=" + c + " HTTP/1.1"
                               : "GET /cgi-bin/operator/" + std::string(e->a) + "?" + e->b + "=" + c + " HTTP/1.1";
  return line + "\r\n" + kUserAgent + "\r\nConnection: Close";
}

}  // namespace zavio
