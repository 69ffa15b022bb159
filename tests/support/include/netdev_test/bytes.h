// Test texts as the byte spans the parsers take.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace netdev_test {

// The bytes of s; the span lives as long as s does.
inline std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace netdev_test
