// Search replies as NVC cameras send them, for the tests: standard base64 without padding of the
// reply signature followed by the inverted field text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace nvc_test {

inline std::string Encode(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = bytes[i] << 16;
    if (n > 1) v |= bytes[i + 1] << 8;
    if (n > 2) v |= bytes[i + 2];
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    if (n > 1) out += kDigits[(v >> 6) & 63];
    if (n > 2) out += kDigits[v & 63];
  }
  return out;
}

// first replaces the signature's first byte (0xBB), to make a wrong one.
inline std::string Reply(const std::string& fields, uint8_t first = 0xBB) {
  std::vector<uint8_t> bytes = {first, 0x86, 0x91, 0x9E, 0xBC, 0x90, 0x93, 0x90, 0x8D, 0xD3};
  for (char c : fields) bytes.push_back(static_cast<uint8_t>(~static_cast<uint8_t>(c)));
  return Encode(bytes);
}

}  // namespace nvc_test
