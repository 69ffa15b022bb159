// Locks and events: the critical sections and Win32 events the drivers use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// Re-entrant lock with the critical-section interface.
class CritSec {
 public:
  void Lock() { m_mutex.lock(); }
  bool TryLock() { return m_mutex.try_lock(); }
  void Unlock() { m_mutex.unlock(); }
  // For std::lock_guard / std::unique_lock.
  void lock() { Lock(); }
  bool try_lock() { return TryLock(); }
  void unlock() { Unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

using AutoLock = std::lock_guard<CritSec>;

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A Win32-style event: manual reset stays set until Reset; auto reset releases one waiter and
// clears itself.
class Event {
 public:
  explicit Event(bool manualReset = true, bool initialState = false)
      : m_manual(manualReset), m_set(initialState) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set() {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_set = true;
    }
    if (m_manual)
      m_cv.notify_all();
    else
      m_cv.notify_one();
  }
  void Reset() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_set = false;
  }
  bool IsSet() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_set;
  }
  // True when the event was set within timeoutMs (kInfinite waits for ever).
  bool Wait(uint32_t timeoutMs = kInfinite) {
    std::unique_lock<std::mutex> g(m_mutex);
    auto ready = [this] { return m_set; };
    if (timeoutMs == kInfinite)
      m_cv.wait(g, ready);
    else if (!m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), ready))
      return false;
    if (!m_manual) m_set = false;
    return true;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_manual;
  bool m_set;
};

}  // namespace platform
