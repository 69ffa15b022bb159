// A gate a fake camera's page waits at, so a test can act while the driver's request is in flight
// (another host thread's call between the request and its reply) and then let the reply go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace netdev_test {

class RequestGate {
 public:
  // Called by the fake's responder: counts the request, then waits until the gate is open. A
  // gate left closed lets the request go after limitMs, so a failed test never hangs the fake.
  void Pass(int limitMs = 60000) {
    std::unique_lock<std::mutex> g(m_lock);
    ++m_arrived;
    m_changed.notify_all();
    m_changed.wait_for(g, std::chrono::milliseconds(limitMs), [&] { return m_open; });
  }
  void Close() {
    std::lock_guard<std::mutex> g(m_lock);
    m_open = false;
  }
  void Open() {
    std::lock_guard<std::mutex> g(m_lock);
    m_open = true;
    m_changed.notify_all();
  }
  // True once count requests have reached the gate; false when timeoutMs passed first.
  bool WaitArrived(int count, int timeoutMs) {
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_arrived >= count; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_open = true;
  int m_arrived = 0;
};

}  // namespace netdev_test
