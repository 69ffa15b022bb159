// A joinable worker thread with a cooperative stop, and the millisecond tick.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/sync.h"

namespace platform {

// 32-bit millisecond tick from a steady clock; differences are wrap-safe as unsigned arithmetic.
uint32_t GetTickCount();
// Milliseconds elapsed since `start` (a GetTickCount value), wrap-safe.
inline uint32_t TicksSince(uint32_t start) { return GetTickCount() - start; }
void SleepMs(uint32_t ms);
// Names the calling thread for debuggers and `ps -L` (at most 15 characters are kept).
void SetCurrentThreadName(const char* name);

// Owns one thread. Stop() asks the body to end (it polls StopRequested() or waits on StopEvent());
// Join(ms) waits for the body to return and reports whether it did within the limit. Whatever the
// limit, the destructor stops and joins, so no thread outlives the object that owns it.
class WorkerThread {
 public:
  WorkerThread() = default;
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts body on a new thread; false when one is already running.
  bool Start(std::function<void()> body);
  void RequestStop();
  bool StopRequested() const { return m_stop.load(); }
  // Set together with the stop flag, for bodies that sleep: Wait(ms) returns early on stop.
  Event& StopEvent() { return m_stopEvent; }
  // Sleeps up to ms; true when a stop was asked for meanwhile.
  bool SleepOrStop(uint32_t ms) { return m_stopEvent.Wait(ms); }
  bool Running() const { return m_thread.joinable(); }
  bool IsCurrent() const { return m_thread.get_id() == std::this_thread::get_id(); }
  // Waits up to timeoutMs for the body to finish; true when it finished (the thread is then joined).
  bool Join(uint32_t timeoutMs = kInfinite);
  // Join without limit; never called from the thread itself.
  void JoinForever();

 private:
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  Event m_stopEvent{true, false};
  Event m_done{true, false};
};

}  // namespace platform
