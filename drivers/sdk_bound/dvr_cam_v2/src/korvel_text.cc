/*
 * Picks values out of the recorder's answers by searching for a key and reading what follows it,
 * without parsing the structure around it. ReadIntAfter and ReadTextAfter do the reading; the
 * Parse functions on top of them decide which values are accepted and what stands in for the rest.
 * Keys are spelled with their quotes and colon, so the spacing of an answer matters. The last two
 * functions prepare text for the log.
 */
#include "korvel_text.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "common/reply_readers.h"
#include "platform/number.h"

namespace dvr {

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter for bytes above 127: where char is signed they would reach tolower
           // as negative numbers, for which it is not defined.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The flag value after key up to stop, compared with "true" whatever its case.
bool ReadFlag(std::string_view text, std::string_view key, char stop) {
  auto v = ReadTextAfter(text, key, stop, kMaxFlagLength);
  return v && EqualNoCase(*v, "true");
}

// Matched to the letter: with a space after the colon the answer would not count as ok.
bool SaysOk(std::string_view reply) { return reply.find("\"status\":\"ok\"") != std::string_view::npos; }

}  // namespace

std::optional<int> ReadIntAfter(std::string_view text, std::string_view key) {
  const auto value = netdev::ValueAfter(text, key);
  return value ? platform::LeadingInt(*value) : std::nullopt;
}

std::optional<std::string> ReadTextAfter(std::string_view text, std::string_view key, char stop,
                                         size_t maxLen) {
  const auto value = netdev::ValueAfter(text, key);
  if (!value) return std::nullopt;
  const std::string_view cut = netdev::CutAtAny(*value, std::string_view(&stop, 1));
  // A value that is too long is refused rather than cut, so a shortened password is never passed
  // on.
  if (cut.size() > maxLen) return std::nullopt;
  return std::string(cut);
}

std::optional<int> ParseEventPort(std::string_view reply) {
  if (!SaysOk(reply)) return std::nullopt;
  auto port = ReadIntAfter(reply, "\"nPort\":");
  if (!port || *port <= 0) return std::nullopt;
  return port;
}

bool ParseRtspServerInfo(std::string_view reply, RtspServerInfo* info) {
  if (!SaysOk(reply)) return false;
  // The fields stand alone: one that is missing or out of bounds keeps what info had, while an
  // empty user name or password replaces it.
  if (auto port = ReadIntAfter(reply, "\"nPort\":"); port && *port > 0) info->port = *port;
  if (auto p = ReadTextAfter(reply, "\"strPassword\":\"", '"', kMaxCredentialLength)) info->password = *p;
  if (auto u = ReadTextAfter(reply, "\"strUsername\":\"", '"', kMaxCredentialLength)) info->user = *u;
  return true;
}

std::optional<WebServerInfo> ParseWebServerInfo(std::string_view text) {
  if (text.find("\"bEnableWebServer\":") == std::string_view::npos) return std::nullopt;
  WebServerInfo info;
  info.enabled = ReadFlag(text, "\"bEnableWebServer\":", ',');
  if (text.find("\"nWebServerPort\":") != std::string_view::npos) {
    auto port = ReadIntAfter(text, "\"nWebServerPort\":");
    info.webPort = port && *port >= 1 ? *port : 0;
  }
  if (text.find("\"bHTTPS\":") != std::string_view::npos) info.https = ReadFlag(text, "\"bHTTPS\":", ',');
  // Here the value has to run up to the closing brace: true} gives true, but true,"x":1} is
  // compared as true,"x":1 and gives false.
  if (text.find("\"bIsSmartCam\":") != std::string_view::npos)
    info.smartCam = ReadFlag(text, "\"bIsSmartCam\":", '}');
  return info;
}

std::optional<int> ParseCameraCount(std::string_view reply) { return ReadIntAfter(reply, "GetCameraCount="); }

int UsableCameraCount(std::optional<int> count) {
  return count && *count >= 1 && *count <= 256 ? *count : 16;
}

std::vector<int> ParseCameraTypes(std::string_view reply, int count) {
  std::vector<int> types;
  for (int index = 0; index < count; ++index) {
    // The comma after the index keeps index 1 from matching camera 10.
    const std::string key = "\"nCameraIndex\":" + std::to_string(index) + ",\"nCameraType\":";
    auto type = ReadIntAfter(reply, key);
    if (!type) break;
    types.push_back(*type);
  }
  return types;
}

std::optional<int> ParseEventCamera(std::string_view text) { return ReadIntAfter(text, "\"nCamera\":"); }

int SampleRateFromSdp(std::string_view sdp) {
  auto rate = ReadIntAfter(sdp, "PCMU/");
  if (!rate) return 8000;
  switch (*rate) {
    case 11025:
    case 16000:
    case 22050:
    case 32000:
    case 44100:
      return *rate;
    default:
      return 8000;
  }
}

std::string RedactSecrets(std::string_view text) {
  std::string out(text);
  // The search runs on a lower-case copy while out keeps the original letters. Both get the same
  // replacements, or positions found in one would no longer fit the other.
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t from = 0;
  for (;;) {
    const size_t at = lower.find("password", from);
    if (at == std::string::npos) break;
    size_t pos = at + 8;
    // `"...password":` with an optional quoted value, or `...password=` up to '&' or blank.
    if (pos < lower.size() && lower[pos] == '"') ++pos;
    char stopA, stopB;
    if (pos < lower.size() && (lower[pos] == ':' || lower[pos] == '=')) {
      const bool query = lower[pos] == '=';
      ++pos;
      if (!query && pos < lower.size() && lower[pos] == '"') {
        ++pos;
        stopA = stopB = '"';
      } else if (query) {
        stopA = '&';
        stopB = ' ';
      } else {
        stopA = ',';
        stopB = '}';
      }
      // password=abc&user=x becomes password=***&user=x. An empty value turns into *** as well, so
      // the log does not show that it was empty.
      size_t end = pos;
      while (end < lower.size() && lower[end] != stopA && lower[end] != stopB) ++end;
      out.replace(pos, end - pos, "***");
      lower.replace(pos, end - pos, "***");
      from = pos + 3;
    } else {
      from = at + 8;
    }
  }
  return out;
}

std::string TrimRight(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
  return std::string(text.substr(0, n));
}

}  // namespace dvr
