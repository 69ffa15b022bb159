// Shared pieces of the configuration classes.
#include "encp_class_util.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace encp_detail {

std::string Format(const char* format, ...) {
  va_list a;
  va_start(a, format);
  // The measuring call uses up a, so the second pass needs its own copy, taken beforehand.
  va_list b;
  va_copy(b, a);
  int n = vsnprintf(nullptr, 0, format, a);
  va_end(a);
  std::string out(n > 0 ? size_t(n) : 0, '\0');
  // The size includes the closing NUL, which lands on the string's own terminator. A format error
  // or an empty result gives "".
  if (n > 0) vsnprintf(out.data(), out.size() + 1, format, b);
  va_end(b);
  return out;
}

std::string JoinTexts(std::string first, const std::string& second) {
  // Overwrites a character instead of adding one: "A;" and "B;" join to "A\nB". An empty first
  // text adds no line end.
  if (!first.empty()) first.back() = '\n';
  first += second;
  if (!first.empty()) first.pop_back();
  return first;
}

// A failed read returns before anything is parsed or written. The list is freed before the write,
// which needs just the formatted text.
int EditEntries(ENCPCONFIG* cfg, SOCKET s, const char* path, const char* quote,
                std::initializer_list<EntryEdit> edits) {
  std::string text;
  int r = encp_GetText(cfg, s, path, &text);
  if (r) return r;
  ENCPENTRYLIST list{};
  encp_ParseEntries(&list, text, quote);
  for (const EntryEdit& e : edits) encp_SetEntryText(&list, e.first, e.second);
  std::string out;
  encp_FormatEntries(&list, &out);
  encp_FreeEntries(&list);
  return encp_SetText(cfg, s, path, out);
}

// The caller's values change too: 25 and 75 become 23 and 59.
std::string ClampedTime(int32_t& hour, int32_t& minute) {
  Clamp(hour, 0, 23);
  Clamp(minute, 0, 59);
  return encp_FormatTimeOfDay(hour, minute);
}

void ClampWeekdays(uint8_t days[7]) {
  for (int i = 0; i < 7; ++i)
    if (days[i] > 1) days[i] = 1;
}

}  // namespace encp_detail

bool encp_PlainText(const char* field, size_t size, size_t limit) {
  if (!field) return false;
  size_t n = strnlen(field, size);
  // n == size means no NUL was found, so a true result guarantees a terminated field.
  if (n > limit || n == size) return false;
  return std::memchr(field, '\r', n) == nullptr && std::memchr(field, '\n', n) == nullptr;
}

bool encp_ShellSafeText(const char* field, size_t size, size_t limit) {
  if (!encp_PlainText(field, size, limit)) return false;
  // Walking to the NUL relies on encp_PlainText having found one. The refused characters keep
  // their meaning inside double quotes in a shell.
  for (const char* p = field; *p; ++p)
    if (*p == '"' || *p == '\\' || *p == '$' || *p == '`') return false;
  return true;
}

bool encp_HostName(const char* field, size_t size) {
  if (!field) return false;
  size_t n = strnlen(field, size);
  if (n == size || n > 253) return false;
  std::string_view name(field, n);
  // An empty name is accepted and counts as no host.
  if (name.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t dot = name.find('.', start);
    std::string_view label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty label covers a leading, trailing or doubled dot: "a..b" fails at its second label.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}
