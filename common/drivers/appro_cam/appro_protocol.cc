/*
 * Builds the HTTP request texts for a camera and picks single values out of its replies by
 * searching for fixed markers. Nothing here does I/O or keeps state, so a result depends on the
 * arguments alone. Both value readers give nullopt for an absent marker, which lets callers tell a
 * missing value from 0.
 */
#include "appro_protocol.h"

#include <cstdio>

#include "platform/ini_file.h"

namespace appro {

namespace {

// Headers every page request carries; the product word is what the cameras' own viewer sends.
#define APPRO_COMMON_HEADERS                                   \
  "Accept: */*\r\nAccept-Language: zh-tw\r\n"                  \
  "User-Agent: KorvelVision (www.korvelvision.example)\r\n"

// Indexed by StreamKind, so the order must follow the enum: MJPEG, MPEG-4, H.264.
constexpr const char* kStreamPaths[] = {"/ipcam/sjpeg.cgi", "/ipcam/mpeg4.cgi", "/avc.cgi"};

// Longest value text read from a page before its decimal conversion.
constexpr size_t kMaxValueText = 32;

}  // namespace

const char kIdentifyRequest[] = "GET / HTTP/1.1\r\n" APPRO_COMMON_HEADERS "Connection: Keep-Alive";
const char kGetFormatRequest[] = "GET /vb.htm?getformat HTTP/1.0";
const char kGetMaxChannelRequest[] = "GET /vb.htm?getmaxchannel HTTP/1.0";

std::string BuildImageReadRequest(const std::string& host) {
  return "GET /imgtune.htm HTTP/1.1\r\n" APPRO_COMMON_HEADERS "Host: " + host + "\r\nConnection: Keep-Alive";
}

std::string BuildImageWriteRequest(std::string_view name, int value, const std::string& host) {
  return "GET /vb.htm?" + std::string(name) + "=" + std::to_string(value) +
         " HTTP/1.1\r\n" APPRO_COMMON_HEADERS "Host: " + host + "\r\nConnection: Keep-Alive";
}

std::string BuildStreamRequest(StreamKind kind, int channel, int audio, const std::string& host,
                               const std::string& basicAuth) {
  // MPEG-4 on channel 1 without audio starts "GET /ipcam/mpeg4.cgi?ch=1&audiostream=0". basicAuth
  // goes in as it is and must already be Base64.
  return std::string("GET ") + kStreamPaths[static_cast<int>(kind)] + "?ch=" + std::to_string(channel) +
         "&audiostream=" + std::to_string(audio) + " HTTP/1.1\r\n" APPRO_COMMON_HEADERS "Host: " + host +
         "\r\nConnection: Keep-Alive\r\nAuthorization: Basic " + basicAuth + "\r\n\r\n";
}

bool PageMarksH264(std::string_view page) { return page.find("is264") != std::string_view::npos; }

bool PageIsApproDevice(std::string_view page) {
  return page.find("CODEBASE=\"/VDControl.CAB#") != std::string_view::npos;
}

std::optional<int> ParseVbValue(std::string_view reply, std::string_view name, bool* unreadable) {
  std::string marker = "OK " + std::string(name) + "=";
  size_t at = reply.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  // The copy adds the terminator that the view lacks and the pointer loop below relies on; it is
  // cut to 32 characters.
  std::string value(reply.substr(at + marker.size(), kMaxValueText));
  const char* p = value.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  // p only checks that a digit follows. The conversion starts again from the beginning of the
  // value, so the sign counts and "OK getformat=-1" gives -1.
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') {
    if (unreadable) *unreadable = true;
    return std::nullopt;
  }
  return platform::LeadingInt(value.c_str());
}

std::array<std::optional<int>, 4> ParseImageSettings(std::string_view page) {
  // The page's script holds e.g. contrast:"128"; brightness sits in the first DCL block.
  static constexpr std::array<const char*, 4> kPatterns = {"contrast:\"", "DCL_1={brightness:\"",
                                                           "saturation:\"", "hue:\""};
  std::array<std::optional<int>, 4> values;
  // The patterns stand in property order, so i is also the property number.
  for (size_t i = 0; i < kPatterns.size(); ++i) {
    std::string_view pattern = kPatterns[i];
    size_t at = page.find(pattern);
    if (at == std::string_view::npos) continue;
    std::string_view rest = page.substr(at + pattern.size());
    size_t end = rest.find('"');
    // Without a closing quote, end is npos and text runs to the end of the page; the cut to
    // kMaxValueText still bounds the conversion.
    std::string_view text = rest.substr(0, end);
    if (text.empty()) continue;  // an empty value is not a value
    values[i] = platform::LeadingInt(std::string(text.substr(0, kMaxValueText)).c_str());
  }
  return values;
}

}  // namespace appro
