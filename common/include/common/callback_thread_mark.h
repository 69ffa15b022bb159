// Marks a thread of an outside component (the host's RTSP client library) while it runs a
// callback for one object, so that the object counts it as one of its own threads.
#pragma once

namespace netdev {

// Lives for the length of one callback on the component's thread. While it lives, IsMarked(object)
// is true on that thread: a last release made by the host inside the callback must not destroy
// the object there (its destructor stops the component, which waits for this very callback, and
// may unload the component's library under it). Marks nest, one per object.
class CallbackThreadMark {
 public:
  explicit CallbackThreadMark(const void* object) : m_object(object), m_outer(t_innermost) { t_innermost = this; }
  ~CallbackThreadMark() { t_innermost = m_outer; }
  CallbackThreadMark(const CallbackThreadMark&) = delete;
  CallbackThreadMark& operator=(const CallbackThreadMark&) = delete;

  static bool IsMarked(const void* object) {
    for (const CallbackThreadMark* m = t_innermost; m; m = m->m_outer)
      if (m->m_object == object) return true;
    return false;
  }

 private:
  const void* m_object;
  const CallbackThreadMark* m_outer;
  static inline thread_local const CallbackThreadMark* t_innermost = nullptr;
};

}  // namespace netdev
