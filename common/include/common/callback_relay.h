// The one path by which a thread of an outside component (an RTSP client, an SDK, a sub-driver or
// plug-in) calls into its object, and the one mute that ends it when the object's stop is asked.
#pragma once

#include <atomic>
#include <utility>

#include "common/callback_thread_mark.h"

namespace netdev {

// One per object (an object's RTSP session keeps it for the object's other hooks to share). Every
// callback the component makes runs through Pass: the thread is marked as the object's own for the
// whole call (OnCallbackThread), so a last release the host makes inside it is finished by the
// joiner instead of destroying the object there; and once Mute has been called nothing passes.
class CallbackRelay {
 public:
  // object: what the mark names (the object's own OnObjectThread asks for it).
  explicit CallbackRelay(const void* object) : m_object(object) {}
  CallbackRelay(const CallbackRelay&) = delete;
  CallbackRelay& operator=(const CallbackRelay&) = delete;

  // The object's stop is asked (its last release, any thread): nothing passes from now on, for good.
  void Mute() { m_muted = true; }
  bool Muted() const { return m_muted.load(); }

  // True on a component's thread inside Pass for this object.
  bool OnCallbackThread() const { return CallbackThreadMark::IsMarked(m_object); }
  const void* Object() const { return m_object; }

  // Runs pass() on the calling thread, marked for the whole call, unless muted; the mute is read
  // inside the mark, so a stop that waits for marked threads misses none. True when pass ran.
  template <class F>
  bool Pass(F&& pass) const {
    CallbackThreadMark mark(m_object);
    if (Muted()) return false;
    std::forward<F>(pass)();
    return true;
  }

 private:
  const void* const m_object;
  std::atomic<bool> m_muted{false};
};

}  // namespace netdev
