// Milliseconds of the monotonic clock since a test's mark.
#pragma once

#include <chrono>

namespace netdev_test {

inline long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace netdev_test
