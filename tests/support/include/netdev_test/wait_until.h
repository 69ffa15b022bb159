// Waiting in a test for what another thread does: a condition polled until it holds or a loose
// time-out passes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Runs call on a thread of its own and joins it. A call that has not returned after limitMs
// cannot be left behind (its thread touches the object under test), so the program stops with
// "<what> has not returned after <limitMs> ms" instead of hanging the suite.
inline void RunOrStop(const std::function<void()>& call, int limitMs, const char* what) {
  std::atomic<bool> returned{false};
  std::thread running([&] {
    call();
    returned = true;
  });
  if (!WaitUntil([&] { return returned.load(); }, limitMs)) {
    std::fprintf(stderr, "%s has not returned after %d ms; stopping the program\n", what, limitMs);
    std::fflush(stderr);
    std::abort();
  }
  running.join();
}

}  // namespace netdev_test
