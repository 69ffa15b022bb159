// Texts copied into the fixed character fields of records and objects.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace platform {

// Copies src into a field of size bytes: cut to size - 1 characters and always terminated; a null
// src gives "", a field of size 0 is left alone.
inline void CopyText(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  const size_t n = src ? ::strnlen(src, size - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}
inline void CopyText(char* dst, size_t size, const std::string& src) { CopyText(dst, size, src.c_str()); }
template <size_t N>
void CopyText(char (&dst)[N], const char* src) {
  CopyText(dst, N, src);
}

}  // namespace platform
