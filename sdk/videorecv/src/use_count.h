// How many exported calls are inside an object (a session or a media connection) right now. A call
// counts itself in while its handle is still listed, so the object's deletion, which takes it off
// the list first, waits for the calls already inside and no later call finds it.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace videorecv {

class UseCount {
 public:
  void Add() {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_uses;
  }
  void Drop() {
    std::lock_guard<std::mutex> g(m_lock);
    if (--m_uses == 0) m_idle.notify_all();
  }
  bool Busy() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_uses > 0;
  }
  // Returns once no call is inside.
  void WaitIdle() {
    std::unique_lock<std::mutex> g(m_lock);
    m_idle.wait(g, [this] { return m_uses == 0; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_idle;
  int m_uses = 0;
};

// The objects the calling thread holds now (a hook called inside an exported call runs with its
// caller's holds: deleting such an object there cannot wait for them). Plain thread-local storage:
// one with a destructor would keep the library from being unloaded while the thread lives.
struct ThreadHolds {
  static constexpr int kMax = 16;  // calls nested through hooks; deeper ones are not tracked
  const void* objects[kMax];
  int count;
};
inline ThreadHolds& HeldOnThisThread() {
  thread_local ThreadHolds holds{};
  return holds;
}
inline bool HeldByThisThread(const void* object) {
  const ThreadHolds& h = HeldOnThisThread();
  return std::find(h.objects, h.objects + std::min(h.count, ThreadHolds::kMax), object) !=
         h.objects + std::min(h.count, ThreadHolds::kMax);
}

// One call's hold on an object found in a live list (empty when the handle was not there). The
// object's use count was raised by whoever made the hold; the hold lowers it.
template <typename T>
class Held {
 public:
  Held() = default;
  explicit Held(T* object) : m_object(object) {
    ThreadHolds& h = HeldOnThisThread();
    if (h.count < ThreadHolds::kMax) h.objects[h.count] = object;
    ++h.count;
  }
  Held(Held&& o) noexcept : m_object(o.m_object) { o.m_object = nullptr; }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Held& operator=(Held&&) = delete;
  ~Held() {
    if (!m_object) return;
    // Holds end in the reverse order they were made (each lives in one call's scope).
    --HeldOnThisThread().count;
    m_object->Uses().Drop();
  }
  explicit operator bool() const { return m_object != nullptr; }
  T* operator->() const { return m_object; }
  T* Get() const { return m_object; }

 private:
  T* m_object = nullptr;
};

}  // namespace videorecv
