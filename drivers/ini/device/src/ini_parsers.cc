// The pure parsers of the settings-file drivers: a property value out of a CGI reply, a UPnP
// presentation URL, a StarDot search reply.
#include <strings.h>

#include <algorithm>
#include <cctype>

#include "common/reply_readers.h"
#include "ini_device/ini_cam_device.h"
#include "platform/ini_file.h"
#include "platform/text.h"

namespace ini {

// The result is a copy, so it may outlive the reply. The caller chooses between two rules, which
// differ in how white space and a missing end text are treated; GetCgiProperty passes its
// authorizationKey setting here.
std::optional<std::string> CutPropertyValue(std::string_view reply, std::string_view name, std::string_view start,
                                            std::string_view end, bool trimWhite) {
  using Lead = netdev::DelimiterRule::Lead;
  // The start text is looked for from the name on, so an empty one starts the value at the name.
  static constexpr netdev::DelimiterRule kTrimmed{.beforeFromKey = true, .lead = Lead::kWhite, .trimBeforeAfter = true};
  static constexpr netdev::DelimiterRule kExact{.beforeFromKey = true, .lead = Lead::kNone, .afterMissingFails = true,
                                                .wordSkipsWhite = true, .emptyWordFails = true};
  const auto value = netdev::DelimitedValue(reply, name, start, end, trimWhite ? kTrimmed : kExact);
  if (!value) return std::nullopt;
  return std::string(*value);
}

// Lowers the case first, so the scheme is found in any spelling and the host comes back in lower
// case. What follows the scheme, say "Cam:8080/index", gives host "cam" and port 8080.
std::optional<std::pair<std::string, int>> ParsePresentationUrl(std::string_view url) {
  const std::string lowered = platform::AsciiLower(std::string(url));
  static constexpr std::string_view kScheme = "http://";
  const size_t at = lowered.find(kScheme);
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(lowered).substr(at + kScheme.size());
  const size_t colon = rest.find(':');
  int port = 80;
  std::string_view host;
  if (colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    const std::string digits(rest.substr(colon + 1));
    const int read = platform::LeadingInt(digits.c_str());
    // The first character must be a digit and the number must lie in 1 to 65535; otherwise port 80
    // stays.
    if (!digits.empty() && std::isdigit(static_cast<unsigned char>(digits[0])) && read > 0 && read < 65536)
      port = read;
  } else {
    host = rest.substr(0, rest.find('/'));
  }
  host = host.substr(0, 63);
  if (host.empty()) return std::nullopt;
  // The host is copied because the view points into the local lowered string.
  return std::make_pair(std::string(host), port);
}

// Takes the first word, removes the brand before the slash and cuts at the first hyphen. With the
// filter "ab", "AB/XC-5 more" becomes "XC-5" and then "XC".
std::optional<std::string> ParseStarDotReply(std::string_view reply, std::string_view filter) {
  reply = reply.substr(0, 255);
  reply = reply.substr(0, reply.find('\0'));
  std::string_view word = reply.substr(0, reply.find(' '));
  if (word.empty()) return std::nullopt;
  const size_t slash = word.find('/');
  if (slash != std::string_view::npos) {
    // The size is compared first, so strncasecmp does not read past the word, which has no
    // terminator of its own.
    if (word.size() < filter.size() || strncasecmp(word.data(), std::string(filter).c_str(), filter.size()) != 0)
      return std::nullopt;
    word.remove_prefix(slash + 1);
  }
  std::string_view model = word.substr(0, word.find('-'));
  if (model.empty()) return std::nullopt;
  return std::string(model);
}

}  // namespace ini
