// Numbers read from a peer turned into the 32-bit integers of records and requests.
#pragma once

#include <cctype>
#include <climits>
#include <cmath>
#include <optional>
#include <string_view>

namespace platform {

// The integer part of v, clamped to int's range; NaN gives 0. (A plain conversion of a value
// outside that range is undefined, and a device may send any number.)
inline int TruncToInt(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

// The decimal number at the start of text as "%d" reads it (leading white space and a sign
// allowed); nullopt when no digit comes or the number leaves int's range.
inline std::optional<int> LeadingInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  long long v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return std::nullopt;
  return static_cast<int>(v);
}

// A TCP or UDP port a peer names: the number when it lies in 1..65535, else nullopt, so that the
// caller's default holds rather than a port no connection can use going into a URL.
inline std::optional<int> PortNumber(std::optional<int> number) {
  if (!number || *number < 1 || *number > 65535) return std::nullopt;
  return number;
}

}  // namespace platform
