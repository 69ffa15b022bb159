// A joinable worker thread with a cooperative stop, and the millisecond tick.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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

// Runs work that a thread cannot do for itself on a joiner thread of this library: the last
// release of an object made on one of the object's own threads (the object's destructor joins
// that thread, which cannot wait for itself), or the join of a thread whose owner it destroyed.
// Tasks run in order; the joiner ends when it has none and is joined by the next hand-off or
// when the library is unloaded, which waits for every task handed over before.
void HandToJoiner(std::function<void()> task);
// Joins a thread on the joiner (the thread touches nothing of its owner any more).
void HandToJoiner(std::thread thread);
// Waits until every task handed over so far has run (tests, and library unload).
void DrainJoiner();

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
  bool IsCurrent() const { return m_threadId.load() == std::this_thread::get_id(); }
  // Waits up to timeoutMs for the body to finish; true when it finished (the thread is then joined).
  bool Join(uint32_t timeoutMs = kInfinite);
  // Join without limit. On the thread itself (a body that stops its own owner from inside a
  // callback) it returns at once and the thread stays joinable: whoever frees the owner joins it.
  void JoinForever();

 private:
  std::thread m_thread;
  // Set by the body's thread before the body runs: the handle above is assigned on the starting
  // thread while the body may already ask IsCurrent.
  std::atomic<std::thread::id> m_threadId{};
  std::atomic<bool> m_stop{false};
  Event m_stopEvent{true, false};
  // Shared with the running body, so setting it after the body returns never touches an owner
  // that the body destroyed.
  std::shared_ptr<Event> m_done = std::make_shared<Event>(true, false);
};

}  // namespace platform
