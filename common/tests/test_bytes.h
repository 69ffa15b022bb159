// Small byte-buffer helpers shared by the probe tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace netdev::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A copy of the first n bytes in a heap block of exactly n bytes, so AddressSanitizer reports any
// read past the end.
inline Bytes Prefix(std::span<const uint8_t> data, size_t n) {
  return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(n, data.size())));
}

// Offsets of every occurrence of `pattern` in data.
inline std::vector<size_t> FindAll(std::span<const uint8_t> data, std::span<const uint8_t> pattern) {
  std::vector<size_t> found;
  for (auto it = data.begin();; ++it) {
    it = std::search(it, data.end(), pattern.begin(), pattern.end());
    if (it == data.end()) return found;
    found.push_back(static_cast<size_t>(it - data.begin()));
  }
}

// A copy of a header description with one change, for tables of variants of one good header.
template <class Header, class Change>
Header Changed(Header base, Change change) {
  change(base);
  return base;
}

}  // namespace netdev::test
