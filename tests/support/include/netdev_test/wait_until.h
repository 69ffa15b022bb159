// Waiting in a test for what another thread does: a condition polled until it holds or a loose
// time-out passes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace netdev_test {

// True once done() answers true; false when timeoutMs passed first.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace netdev_test
