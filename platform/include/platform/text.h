// Texts copied into the fixed character fields of records and objects.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {

// Copies src into a field of size bytes: cut to size - 1 characters and always terminated; a null
// src gives "", a null field or one of size 0 is left alone.
inline void CopyText(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  const size_t n = src ? ::strnlen(src, size - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}
inline void CopyText(char* dst, size_t size, const std::string& src) { CopyText(dst, size, src.c_str()); }
template <size_t N>
void CopyText(char (&dst)[N], const char* src) {
  CopyText(dst, N, src);
}

// The text with A-Z turned to a-z, for matching names whatever their case.
inline std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// RFC 3986 percent-encoding: every byte but the unreserved characters (letters, digits, "-", ".",
// "_", "~") becomes "%" and two upper-case hex digits, so the text is safe in a path or query.
inline std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

}  // namespace platform
