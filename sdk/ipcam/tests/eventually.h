// Waiting in the SDK's tests for what its threads do: a condition polled every 10 ms until it
// holds or a loose bound passes.
#pragma once

#include <chrono>
#include <thread>

namespace ipcam_test {

// True once pred() answers true; its last answer after about ms milliseconds.
template <typename Pred>
bool Eventually(Pred pred, int ms = 15000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace ipcam_test
