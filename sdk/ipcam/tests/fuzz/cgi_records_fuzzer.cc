// Fuzz target over the CGI readers beyond single keys: events, record times, the status text
// columns, the user list and the point names, with the bounds each promises checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cgi_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Each event takes at least eight digits and a ">".
  if (ParseEventReply(text).size() * 9 > size) std::abort();
  const SYSTEMTIME t = RecordTimeOf(text);
  if (t.wYear < 1970 || t.wYear > 9999 || t.wMonth < 1 || t.wMonth > 12 || t.wDayOfWeek != 0) std::abort();
  if (const auto status = StatusTextOfReply(text)) {
    if (status->length > sizeof status->text) std::abort();
    for (size_t pos = 0; pos < 90; ++pos) {
      if (StatusChar(*status, pos).has_value() != (pos < status->length)) std::abort();
      if (const auto n = StatusNumber(*status, pos, 4);
          n && (*n < 0 || *n > 9999 || pos + 4 > status->length))
        std::abort();
    }
  }
  for (bool show : {false, true}) {
    if (const auto users = ParseUserLines(text, show)) {
      if (users->size() > 20) std::abort();
      for (const auto& [name, privilege] : *users)
        if (name.empty() || name.size() > 39 || privilege.size() > 19 || (!show && !privilege.empty()))
          std::abort();
    }
  }
  char names[32][40];
  std::memset(names, 'x', sizeof names);
  ReadPointNames(text, names);
  for (auto& name : names)
    if (strnlen(name, sizeof name) == sizeof name) std::abort();
  return 0;
}
