// Numbers read from a peer turned into the 32-bit integers of records and requests.
#pragma once

#include <climits>
#include <cmath>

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

}  // namespace platform
