// The etrovision_cam page readers and PTZ texts.
#include "etrovision_readers.h"

#include <strings.h>

#include <cctype>
#include <cstdio>

#include "common/reply_readers.h"
#include "platform/text.h"

namespace etrovision {

namespace {

// The value after key up to white space; nullopt when the key is missing; "too long" is an empty
// optional inside: the caller refuses it.
struct Value {
  bool found = false;
  bool tooLong = false;
  std::string text;
};

Value After(std::string_view page, std::string_view key) {
  Value v;
  const auto value = netdev::ValueAfter(page, key);
  if (!value) return v;
  v.found = true;
  // Up to the white space isspace counts.
  const std::string_view text = netdev::CutAtAny(*value, " \t\r\n\v\f");
  // Exactly 63 characters still pass. A longer text stays empty here, so callers must test tooLong
  // before they use text.
  if (text.size() > kMaxModelText) {
    v.tooLong = true;
    return v;
  }
  v.text = std::string(text);
  return v;
}

// Skips spaces, then reads unsigned digits and ignores what follows them, so " 1852);" gives 1852.
// Stopping at ten digits keeps n far inside long long, and the range test can then refuse it
// without an overflow.
std::optional<int> NumberAt(std::string_view text, size_t at, int lo, int hi) {
  while (at < text.size() && text[at] == ' ') ++at;
  long long n = 0;
  size_t digits = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && digits < 10) {
    n = n * 10 + (text[at++] - '0');
    ++digits;
  }
  // The digit count is tested on its own because n is also 0 when there were no digits, which a
  // range starting at 0 would accept.
  if (!digits || n < lo || n > hi) return std::nullopt;
  return int(n);
}

}  // namespace

// The first key decides the path: a page that has it is judged by its model alone, and the title
// texts are tried only without it. The label and model may be filled in although the result is
// E_FAIL, so callers must check the result first.
Identity ReadIdentity(std::string_view page, bool genericBrand, std::string_view brand) {
  Identity id;
  // Neither key's text occurs inside the other, so a search for one cannot stop at the other.
  const char* firstKey = genericBrand ? "hiddenmod=" : "model=";
  const char* secondKey = genericBrand ? "model=" : "hiddenmod=";
  Value first = After(page, firstKey);
  if (first.found) {
    Value second = After(page, secondKey);
    if (first.tooLong || second.tooLong || first.text.empty()) return id;
    // A missing second key counts as equal to the first, while one that is present but empty
    // counts as different.
    std::string other = second.found ? second.text : first.text;
    id.model = first.text;
    if (first.text.find("EV") != std::string::npos) {
      id.label = std::string(brand) + " - " + first.text;
      id.etrovisionModel = true;
      bool same = other == first.text;
      // The ordinary driver wants both values equal and the generic-brand one wants them
      // different. "model=EV8580 hiddenmod=EV8580" therefore gives S_OK without the flag and
      // E_FAIL with it.
      id.result = (genericBrand ? same : !same) ? E_FAIL : S_OK;
    } else {
      // A model without "EV" anywhere in it takes this label whatever brand was passed in.
      id.label = "D-Link - " + first.text;
      id.result = S_OK;
    }
    return id;
  }
  size_t title = page.find("<title>EV");
  if (title != std::string_view::npos) {
    // Skipping the 7 characters of "<title>" keeps the "EV", so "<title>EV8580" gives "EV8580";
    // substr shortens the text if the page ends early. The model field stays empty on this path.
    id.label = "Etrovision - " + std::string(page.substr(title + 7, 6));
    id.result = S_OK;
  } else if (page.find("cam_set") != std::string_view::npos) {
    id.label = "Etrovision - Network Video Server";
    id.result = S_OK;
  } else if (page.find("<title>IP Surveillance") != std::string_view::npos) {
    id.label = "YOKO - Network Video Device";
    id.result = S_OK;
  }
  return id;
}

std::optional<int> ReadConfigPort(std::string_view page) {
  // Matched exactly, including the space after the bracket; NumberAt skips the spaces before the
  // port.
  static constexpr std::string_view kKey = "NVSControl.PutAddress( location.hostname,";
  size_t at = page.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  return NumberAt(page, at + kKey.size(), 1, 65535);
}

// Encoding keeps an '&' or '=' in the password from being read as the start of another form field.
std::string FormLoginBody(std::string_view user, std::string_view password) {
  return "user=" + platform::PercentEncode(user) + "&passwd=" + platform::PercentEncode(password) + "&s_type=admin";
}

std::optional<std::string> ReadSessionCookie(std::string_view headers) {
  static constexpr std::string_view kKey = "Set-Cookie: ";
  size_t at = headers.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  size_t start = at + kKey.size();
  // Also stops at the line end, for a cookie without attributes. "Set-Cookie: id=42; path=/" gives
  // "id=42".
  size_t end = headers.find_first_of(";\r\n", start);
  if (end == std::string_view::npos) end = headers.size();
  if (end == start || end - start > kMaxCookie) return std::nullopt;
  return std::string(headers.substr(start, end - start));
}

std::optional<int> ReadRtspPort(std::string_view answer) {
  if (answer.find("format=RTP") == std::string_view::npos) return std::nullopt;
  size_t line = 0;
  while (line < answer.size()) {
    size_t end = answer.find('\n', line);
    std::string_view text = answer.substr(line, end == std::string_view::npos ? std::string_view::npos : end - line);
    // The length test comes first because a string_view has no terminator and strncasecmp could
    // read past a short last line.
    if (text.size() >= 4 && strncasecmp(text.data(), "port", 4) == 0) {
      size_t eq = text.find('=');
      // The first such line decides, even when its number is missing or out of range. The search
      // stays within the line, and a trailing carriage return simply ends the digits.
      return eq == std::string_view::npos ? std::nullopt : NumberAt(text, eq + 1, 1, 65535);
    }
    if (end == std::string_view::npos) break;
    line = end + 1;
  }
  return std::nullopt;
}

int StreamNumber(std::string_view modelName) {
  size_t at = modelName.find("Stream");
  if (at == std::string_view::npos) return 1;
  // The 6 is the length of "Stream": "EV8580 Stream2" gives 2. A missing or too large number falls
  // back to 1, but an explicit 0 is returned as 0.
  return NumberAt(modelName, at + 6, 0, 1 << 30).value_or(1);
}

// On false, out is left as it was, so the caller must not send it.
bool PtzCommand(unsigned code, bool stop, int preset, int panSpeed, int tiltSpeed, std::string* out) {
  static constexpr const char* kMoveStop = "config/ptz_move_cont.cgi?p=0&t=0&z=0";
  char text[96];
  if (stop) {
    // Storing or recalling a preset is a single request with nothing to stop. Focus has its own
    // stop, while pan, tilt and zoom share one that zeroes all three axes.
    if (code == 7 || code == 8) return false;
    if (code == 9 || code == 10) {
      std::snprintf(text, sizeof text, "config/focus_cont.cgi?f=%d", 0);
      *out = text;
    } else {
      *out = kMoveStop;
    }
    return true;
  }
  // The direction is the sign written in the format, so the speeds must come in as magnitudes: pan
  // speed 5 gives p=-5 for code 1 and p=5 for code 2. Zoom and focus ignore the speeds and use
  // fixed values.
  switch (code) {
    case 1: std::snprintf(text, sizeof text, "config/ptz_move_cont.cgi?p=-%d&t=0&z=0", panSpeed); break;
    case 2: std::snprintf(text, sizeof text, "config/ptz_move_cont.cgi?p=%d&t=0&z=0", panSpeed); break;
    case 3: std::snprintf(text, sizeof text, "config/ptz_move_cont.cgi?p=0&t=%d&z=0", tiltSpeed); break;
    case 4: std::snprintf(text, sizeof text, "config/ptz_move_cont.cgi?p=0&t=-%d&z=0", tiltSpeed); break;
    case 5: std::snprintf(text, sizeof text, "config/ptz_move_cont.cgi?p=0&t=0&z=%d", 2); break;
    case 6: std::snprintf(text, sizeof text, "config/ptz_move_cont.cgi?p=0&t=0&z=-%d", 2); break;
    case 7: std::snprintf(text, sizeof text, "config/ptz_preset.cgi?name=%d&act=add", preset + 1); break;
    case 8: std::snprintf(text, sizeof text, "config/ptz_preset.cgi?name=%d&act=go", preset + 1); break;
    case 9: std::snprintf(text, sizeof text, "config/focus_cont.cgi?f=%d", 32); break;
    case 10: std::snprintf(text, sizeof text, "config/focus_cont.cgi?f=-%d", 32); break;
    default: return false;
  }
  *out = text;
  return true;
}

}  // namespace etrovision
