// The objects an outside library's callbacks may reach (a library with one process-wide callback
// and a context per camera), and the holds those callbacks take on one object while they run.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>

namespace netdev {

// The set's lock is held only to look an object up and to count its holds, never while a
// callback runs: one object's callback, however long the host keeps it, holds up no other
// object's frames and no other object's Disconnect. Waits are for one object's holds only.
class CallbackTargets {
 public:
  // One callback's hold on its object, for the callback's length. False (nothing to pass on) for
  // an object that is not in the set. Holds nest on a thread (a host acting on a second object
  // from inside the first one's callback).
  class Use {
   public:
    Use(CallbackTargets& targets, const void* object) : m_targets(&targets), m_object(object) {
      std::lock_guard<std::mutex> g(targets.m_lock);
      auto it = targets.m_objects.find(object);
      if (it == targets.m_objects.end() || !it->second.live) return;
      ++it->second.uses;
      m_held = true;
      m_outer = t_innermost;
      t_innermost = this;
    }
    ~Use() {
      if (!m_held) return;
      t_innermost = m_outer;
      std::lock_guard<std::mutex> g(m_targets->m_lock);
      auto it = m_targets->m_objects.find(m_object);
      if (--it->second.uses == 0 && !it->second.live) m_targets->m_objects.erase(it);
      m_targets->m_released.notify_all();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    explicit operator bool() const { return m_held; }

   private:
    friend class CallbackTargets;
    CallbackTargets* m_targets;
    const void* m_object;
    bool m_held = false;
    const Use* m_outer = nullptr;
    static inline thread_local const Use* t_innermost = nullptr;
  };

  void Add(const void* object) {
    std::lock_guard<std::mutex> g(m_lock);
    m_objects[object].live = true;
  }
  // No callback takes a hold on the object after this; returns once the holds of other threads
  // have ended (the calling thread's own, a callback that ends the object, stay).
  void Remove(const void* object) {
    std::unique_lock<std::mutex> g(m_lock);
    auto it = m_objects.find(object);
    if (it == m_objects.end()) return;
    it->second.live = false;
    WaitLocked(g, object);
    it = m_objects.find(object);
    if (it != m_objects.end() && it->second.uses == 0) m_objects.erase(it);
  }
  // No callback takes a hold on the object after this, as after Remove, but nothing is waited for:
  // for a caller that is itself inside a callback of the object, whose end another thread holding
  // the object may be waiting for.
  void Close(const void* object) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_objects.find(object);
    if (it == m_objects.end()) return;
    it->second.live = false;
    if (it->second.uses == 0) m_objects.erase(it);
  }
  // Whether the calling thread holds the object (a callback of it is under way on this thread).
  static bool HeldHere(const void* object) { return OwnHolds(object) > 0; }
  // Until no thread but the calling one holds the object. The caller has first made sure that a
  // callback taking a hold from now on passes nothing on (a stop flag it reads under its hold).
  void WaitUnused(const void* object) {
    std::unique_lock<std::mutex> g(m_lock);
    WaitLocked(g, object);
  }

 private:
  struct Entry {
    bool live = false;
    int uses = 0;
  };
  static int OwnHolds(const void* object) {
    int n = 0;
    for (const Use* u = Use::t_innermost; u; u = u->m_outer) n += u->m_object == object;
    return n;
  }
  void WaitLocked(std::unique_lock<std::mutex>& g, const void* object) {
    const int own = OwnHolds(object);
    m_released.wait(g, [&] {
      auto it = m_objects.find(object);
      return it == m_objects.end() || it->second.uses <= own;
    });
  }

  std::mutex m_lock;
  std::condition_variable m_released;
  std::map<const void*, Entry> m_objects;
};

}  // namespace netdev
