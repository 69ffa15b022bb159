// CMsgWindowThread: the hidden message window with its own thread that the recorder driver's
// socket clients, event client, watchdog and search workers run on. Tasks are WM_COMMAND messages
// whose lParam names an IMsgWindowTask; timers and socket notifications arrive on the same thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/msg_target.h"
#include "platform/win_types.h"

namespace dvr {

using platform::LRESULT;
using platform::UINT_PTR;

// The five task slots a window runs for WM_COMMAND 2 to 6; a task answers E_NOTIMPL for a slot it
// has no use for.
class IMsgWindowTask {
 public:
  virtual HRESULT Slot0() { return E_NOTIMPL; }  // WM_COMMAND 2
  virtual HRESULT Slot1() { return E_NOTIMPL; }  // 3
  virtual HRESULT Slot2() { return E_NOTIMPL; }  // 4
  virtual HRESULT Slot3() { return E_NOTIMPL; }  // 5
  virtual HRESULT Slot4() { return E_NOTIMPL; }  // 6

 protected:
  ~IMsgWindowTask() = default;
};

inline constexpr WORD kCmdDestroy = 1;
inline constexpr WORD kCmdSlot0 = 2;
inline constexpr WORD kCmdSlot1 = 3;
inline constexpr WORD kCmdSlot2 = 4;
inline constexpr WORD kCmdSlot3 = 5;
inline constexpr WORD kCmdSlot4 = 6;

inline constexpr const char* kMsgWindowClass = "MSGWINDOW_DVR_CAM_V";

class CMsgWindowThread {
 public:
  using TimerProc = std::function<void()>;
  // (event, error) of a watched socket: platform::kFdRead, kFdConnect or kFdClose.
  using SocketProc = std::function<void(long event, int error)>;

  CMsgWindowThread();
  // Destroy().
  ~CMsgWindowThread();
  CMsgWindowThread(const CMsgWindowThread&) = delete;
  CMsgWindowThread& operator=(const CMsgWindowThread&) = delete;

  // Makes the window and its thread and returns once it takes messages; true at once when started.
  bool Start();
  // Ends the window: nothing runs on it afterwards (timers and socket procs are dropped). From
  // another thread it returns once the window's thread has ended; on the window's own thread (a task
  // that ends its own window) the thread is left to the library's joiner and ends when the running
  // message returns. Idempotent.
  void Destroy();

  platform::HWND Window() const;
  bool OnWindowThread() const;

  // WM_COMMAND `command` with the task: Send waits for the slot's answer (0 when the window is gone),
  // Post queues it.
  LRESULT Send(WORD command, IMsgWindowTask* task);
  bool Post(WORD command, IMsgWindowTask* task);
  // Runs fn on the window's thread and waits for it; false when the window is gone.
  bool Run(const std::function<void()>& fn);

  // A timer whose proc runs on the window's thread about every ms; restarting an id replaces it.
  // KillTimer from another thread waits for a tick that runs at the moment.
  bool SetTimer(UINT_PTR id, UINT ms, TimerProc proc);
  bool KillTimer(UINT_PTR id);
  // Socket notifications of fd to proc on the window's thread (events 0 ends the watch, after which
  // fd may be closed). See platform::AsyncSelect.
  bool WatchSocket(int fd, long events, SocketProc proc);

  // Windows of the class in the process (the class is registered while there is one).
  static int LiveCount();
  static std::string RegisteredClass();

 private:
  struct State;
  std::shared_ptr<State> m_state;
  std::unique_ptr<platform::MessageTarget> m_target;
  mutable std::mutex m_lock;  // the target pointer, between Start, Destroy and the accessors
};

}  // namespace dvr
