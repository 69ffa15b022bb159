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
//
// Like a window, a target also carries timers (WM_TIMER on its thread while its queue is empty) and
// watches sockets, posting a message for each read, connect and close notification, as
// WSAAsyncSelect does; the target's thread waits on the sockets, the timers and its queue at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win_types.h"

namespace platform {

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;

inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;

// The socket notifications of AsyncSelect, with the event in the low word of lParam and the
// system's error number in the high word, as WSAAsyncSelect gives them.
inline constexpr long kFdRead = 0x01;
inline constexpr long kFdConnect = 0x10;
inline constexpr long kFdClose = 0x20;
inline constexpr LPARAM MakeSelectReply(long event, int error) {
  return static_cast<LPARAM>((static_cast<uint32_t>(error) << 16) | (static_cast<uint32_t>(event) & 0xFFFF));
}
inline constexpr long SelectEvent(LPARAM l) { return static_cast<long>(static_cast<uint32_t>(l) & 0xFFFF); }
inline constexpr int SelectError(LPARAM l) { return static_cast<int>((static_cast<uint32_t>(l) >> 16) & 0xFFFF); }

struct MsgTargetBlock;
using HWND = MsgTargetBlock*;

// One queued message; `reply` is set for a sent one and lives on the sender's stack. A socket
// notification names its watch (by registration number), which is armed again once the handler
// has returned.
struct QueuedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  struct SendReply* reply;
  uint64_t watch = 0;
  long rearm = 0;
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
  // Written by posts and sends to wake the target's thread from its wait; owned by the target.
  int wakeFd = -1;

  struct Timer {
    UINT_PTR id;
    std::chrono::milliseconds period;
    std::chrono::steady_clock::time_point due;
  };
  std::vector<Timer> timers;
  UINT_PTR runningTimer = 0;  // the timer whose WM_TIMER the handler runs now, 0 for none

  struct Watch {
    int fd;
    UINT message;
    long events;  // what the caller asked for
    long armed;   // what may be reported now: an event is disarmed while its notification waits
    uint64_t serial;
  };
  std::vector<Watch> watches;
  uint64_t nextWatchSerial = 1;

  // What was last drawn into the window (PresentPicture), under lock.
  struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;  // the drawer's pixel format code
    size_t pitch = 0;
    std::vector<uint8_t> bytes;  // height rows of pitch bytes, top row first
    uint64_t serial = 0;         // how many pictures were presented
  } picture;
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

// Starts (or, for an id the target has, restarts) a timer: the handler gets WM_TIMER with the id in
// wParam about every elapseMs (at least 1), on the target's thread, whenever its queue is empty; a
// late tick is not made up. Answers the id, 0 when h is no window or the id is 0.
UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT elapseMs);
// Stops the timer; false when the target has no such timer. No tick starts after it returns; from
// another thread it also waits for a tick of this timer that the handler runs at the moment.
bool KillTimer(HWND h, UINT_PTR id);

// Watches socket fd for the target, as WSAAsyncSelect: `message` is posted with fd in wParam and
// MakeSelectReply(event, error) in lParam. kFdRead when data waits, once until the handler has
// returned (a handler that leaves data unread gets another); kFdConnect once when a connect in
// progress ends, with its error; kFdClose once when the peer closes or the connection fails, after
// the data before it has been reported, and then the socket is no longer watched. A new call
// replaces the earlier one; events 0 stops watching and drops the notifications still queued, so
// the caller may close fd after it. kFdConnect is asked for around a connect that has been started,
// or on the target's own thread just before starting it (the wait begins after the handler
// returns). The socket's blocking mode is left as it is. False when h is no window or fd is
// negative.
bool AsyncSelect(HWND h, int fd, UINT message, long events);

// The window's content, as a library drawing into it leaves it: a library copies its picture in;
// whoever owns the window (a test, a host) reads it back. False (nothing kept) when h is no window.
bool PresentPicture(HWND h, int32_t width, int32_t height, int32_t format, size_t pitch, const uint8_t* bytes);
// The last picture presented; serial 0 when none was.
MsgTargetBlock::Picture WindowPicture(HWND h);
// The calling thread's own message queue, where a message posted without a window goes (as a post
// to no window does on the system the libraries come from). Each thread has one, created on first
// use and freed when the thread ends; at most kThreadQueueLimit messages wait, and a post beyond
// that is refused. The queue belongs to this copy of the platform layer: a thread reads what code
// linked with the same copy posted.
inline constexpr size_t kThreadQueueLimit = 10000;
// Queues the message on the calling thread's queue; false when the queue is full.
bool PostThreadQueueMessage(UINT message, WPARAM wParam, LPARAM lParam);
// Takes the oldest message of the calling thread's queue into *out (reply NULL); false when empty.
bool PeekThreadQueueMessage(QueuedMessage* out);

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
  // From now on the handle is no window: queued posts are dropped, waiting senders get 0, timers
  // and socket watches end, the thread is joined. Idempotent.
  void Destroy();
  // True on the target's own thread (inside its handler).
  bool OnTargetThread() const { return m_thread.get_id() == std::this_thread::get_id(); }

 private:
  void Run();
  // Waits for the sockets, the wake-up and the next timer (lock held on entry and on return) and
  // queues the socket notifications that are due.
  void WaitAndWatch(std::unique_lock<std::mutex>& g, std::chrono::steady_clock::time_point until, bool until_set);

  Handler m_handler;
  HWND m_block;
  std::thread m_thread;
  bool m_destroyed = false;
};

}  // namespace platform
