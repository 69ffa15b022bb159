// Message targets: what a window handle stands for when a library only posts or sends messages to
// its caller. The caller creates a MessageTarget with a handler; its handle (HWND) is what the
// library is given. A posted message is queued and handled on the target's own thread; a sent one
// is handled there too while the sender waits for the handler's result. Once the target is
// destroyed its handle is no window: posts are refused and sends give 0.
//
// A handle is a pointer to a reference-counted block whose layout is fixed by this header, so a
// library with its own copy of this code can use a handle that another library created. Whoever
// keeps a handle beyond one call holds a WindowRef on it; the block lives while the target or any
// reference does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/win_types.h"

namespace platform {

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

inline constexpr UINT WM_USER = 0x0400;

struct MsgTargetBlock;
using HWND = MsgTargetBlock*;

// One queued message; `reply` is set for a sent one and lives on the sender's stack.
struct QueuedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  struct SendReply* reply;
};

struct SendReply {
  bool done = false;
  LRESULT result = 0;
};

struct MsgTargetBlock {
  static constexpr uint32_t kMagic = 0x4D534754;  // "MSGT"
  uint32_t magic = kMagic;
  std::atomic<int> refs{1};
  std::mutex lock;
  std::condition_variable changed;
  bool alive = true;
  std::deque<QueuedMessage> queue;
  std::thread::id dispatcher;
  // Called on the target's thread, or on a sender that is that thread; set while alive.
  std::function<LRESULT(UINT, WPARAM, LPARAM)>* handler = nullptr;
  HWND parent = nullptr;  // referenced
};

// Reference counting of a handle; nothing for NULL.
void AddRefWindow(HWND h);
void ReleaseWindow(HWND h);

// True while h names a live target. NULL is no window.
bool IsWindow(HWND h);
// Queues the message for the target's thread; false when h is no window.
bool PostMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam);
// Runs the target's handler with the message and returns its result; the handler runs on the
// target's thread (at once when the caller is that thread). 0 when h is no window or the target is
// destroyed before it handled the message.
LRESULT SendMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam);
// The parent given when the target was created; NULL for none or for no window.
HWND GetParent(HWND h);

// A counted hold on a handle (copyable); NULL allowed.
class WindowRef {
 public:
  WindowRef() = default;
  explicit WindowRef(HWND h) : m_h(h) { AddRefWindow(m_h); }
  WindowRef(const WindowRef& o) : WindowRef(o.m_h) {}
  WindowRef& operator=(const WindowRef& o) {
    if (this != &o) Reset(o.m_h);
    return *this;
  }
  ~WindowRef() { ReleaseWindow(m_h); }
  void Reset(HWND h = nullptr) {
    AddRefWindow(h);
    ReleaseWindow(m_h);
    m_h = h;
  }
  HWND Get() const { return m_h; }

 private:
  HWND m_h = nullptr;
};

// The object behind a handle, owned by the caller that creates it.
class MessageTarget {
 public:
  using Handler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;

  explicit MessageTarget(Handler handler, HWND parent = nullptr);
  // Destroy(); never called from the target's own handler.
  ~MessageTarget();
  MessageTarget(const MessageTarget&) = delete;
  MessageTarget& operator=(const MessageTarget&) = delete;

  HWND Handle() const { return m_block; }
  // From now on the handle is no window: queued posts are dropped, waiting senders get 0, the
  // thread is joined. Idempotent.
  void Destroy();

 private:
  void Run();

  Handler m_handler;
  HWND m_block;
  std::thread m_thread;
  bool m_destroyed = false;
};

}  // namespace platform
