// The cut of a UPnP device's texts to the fixed fields of the search records, apart from the
// seeker so that its tests and fuzz target reach it.
#pragma once

#include <cstddef>
#include <string>

namespace devbase {

// A text cut to a field of `size` bytes (NUL included) without splitting a UTF-8 sequence; a field
// with no room (size 0) holds nothing.
inline std::string CutToField(const std::string& text, size_t size) {
  if (size == 0) return {};
  if (text.size() < size) return text;
  size_t n = size - 1;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace devbase
