/*
 * Funnels commands, closures, timer ticks and socket notifications onto one thread by turning each
 * into a window message that State::Handle dispatches. Handle checks the closed flag and looks up
 * the stored proc under State::lock, then calls out with the lock released. m_lock guards the
 * target pointer, State::lock the flag and the proc maps; Start takes them in that order. Destroy
 * closes the state before it ends the thread, and Start opens it again.
 */
#include "msg_window_thread.h"

#include <map>

#include "platform/thread.h"

namespace dvr {

namespace {
std::atomic<int> g_windowCount{0};
constexpr UINT kSocketMessage = platform::WM_USER + 1;
constexpr UINT kRunMessage = platform::WM_USER + 2;
}  // namespace

// What the window's handler reaches: shared with it, so a window ended from its own thread never
// has the handler touch the freed object.
struct CMsgWindowThread::State {
  std::mutex lock;
  bool closed = false;
  // Held by shared_ptr so that Handle can copy the pointer under the lock and call the proc after
  // unlocking, even if the entry is replaced or erased meanwhile.
  std::map<UINT_PTR, std::shared_ptr<TimerProc>> timers;
  std::map<int, std::shared_ptr<SocketProc>> sockets;

  LRESULT Handle(UINT message, platform::WPARAM w, platform::LPARAM l) {
    if (message == platform::WM_COMMAND) {
      {
        std::lock_guard<std::mutex> g(lock);
        if (closed) return 0;
      }
      // The lock is released by now, because a task may call Destroy or SetTimer, which take this
      // same non-recursive mutex. The task is a raw pointer, so whoever posts it must keep it
      // alive until the message has run.
      auto* task = reinterpret_cast<IMsgWindowTask*>(l);
      switch (static_cast<WORD>(w & 0xFFFF)) {
        case kCmdSlot0: return task ? task->Slot0() : 0;
        case kCmdSlot1: return task ? task->Slot1() : 0;
        case kCmdSlot2: return task ? task->Slot2() : 0;
        case kCmdSlot3: return task ? task->Slot3() : 0;
        case kCmdSlot4: return task ? task->Slot4() : 0;
        default: return 0;
      }
    }
    if (message == platform::WM_TIMER) {
      std::shared_ptr<TimerProc> proc;
      {
        std::lock_guard<std::mutex> g(lock);
        if (closed) return 0;
        auto it = timers.find(static_cast<UINT_PTR>(w));
        if (it != timers.end()) proc = it->second;
      }
      if (proc && *proc) (*proc)();
      return 0;
    }
    if (message == kSocketMessage) {
      std::shared_ptr<SocketProc> proc;
      {
        std::lock_guard<std::mutex> g(lock);
        if (closed) return 0;
        // The message carries the descriptor in w and packs event and error into l. A notification
        // handled after the watch's entry is erased finds no proc and is dropped.
        auto it = sockets.find(static_cast<int>(w));
        if (it != sockets.end()) proc = it->second;
      }
      if (proc && *proc) (*proc)(platform::SelectEvent(l), platform::SelectError(l));
      return 0;
    }
    if (message == kRunMessage) {
      {
        std::lock_guard<std::mutex> g(lock);
        if (closed) return 0;
      }
      (*reinterpret_cast<const std::function<void()>*>(l))();
      // Run tells this 1 from the 0 of a closed window.
      return 1;
    }
    return 0;
  }
};

CMsgWindowThread::CMsgWindowThread() : m_state(std::make_shared<State>()) {}

CMsgWindowThread::~CMsgWindowThread() { Destroy(); }

bool CMsgWindowThread::Start() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_target) return true;
  {
    std::lock_guard<std::mutex> s(m_state->lock);
    m_state->closed = false;
  }
  std::shared_ptr<State> state = m_state;
  m_target = std::make_unique<platform::MessageTarget>(
      [state](UINT m, platform::WPARAM w, platform::LPARAM l) { return state->Handle(m, w, l); });
  ++g_windowCount;
  return true;
}

void CMsgWindowThread::Destroy() {
  // The pointer is moved out under m_lock, so of several callers just one ends the window, and the
  // wait for the thread happens without m_lock, which a running task needs for Window or
  // OnWindowThread.
  std::unique_ptr<platform::MessageTarget> target;
  {
    std::lock_guard<std::mutex> g(m_lock);
    target = std::move(m_target);
  }
  if (!target) return;
  {
    std::lock_guard<std::mutex> s(m_state->lock);
    m_state->closed = true;
    m_state->timers.clear();
    m_state->sockets.clear();
  }
  --g_windowCount;
  if (target->OnTargetThread()) {
    // The thread cannot join itself: the joiner ends the target once this message returns.
    platform::HandToJoiner([t = std::shared_ptr<platform::MessageTarget>(std::move(target))] { t->Destroy(); });
    return;
  }
  target->Destroy();
}

platform::HWND CMsgWindowThread::Window() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_target ? m_target->Handle() : nullptr;
}

bool CMsgWindowThread::OnWindowThread() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_target && m_target->OnTargetThread();
}

LRESULT CMsgWindowThread::Send(WORD command, IMsgWindowTask* task) {
  platform::WindowRef w(Window());
  return platform::SendMessage(w.Get(), platform::WM_COMMAND, command, reinterpret_cast<platform::LPARAM>(task));
}

bool CMsgWindowThread::Post(WORD command, IMsgWindowTask* task) {
  platform::WindowRef w(Window());
  return platform::PostMessage(w.Get(), platform::WM_COMMAND, command, reinterpret_cast<platform::LPARAM>(task));
}

// fn travels by address without a copy: SendMessage waits for the handler, so the reference stays
// valid while it runs.
bool CMsgWindowThread::Run(const std::function<void()>& fn) {
  platform::WindowRef w(Window());
  return platform::SendMessage(w.Get(), kRunMessage, 0, reinterpret_cast<platform::LPARAM>(&fn)) == 1;
}

bool CMsgWindowThread::SetTimer(UINT_PTR id, UINT ms, TimerProc proc) {
  platform::WindowRef w(Window());
  if (!w.Get()) return false;
  {
    std::lock_guard<std::mutex> s(m_state->lock);
    if (m_state->closed) return false;
    m_state->timers[id] = std::make_shared<TimerProc>(std::move(proc));
  }
  return platform::SetTimer(w.Get(), id, ms) == id;
}

bool CMsgWindowThread::KillTimer(UINT_PTR id) {
  platform::WindowRef w(Window());
  // Called without State::lock, since it can wait for a running tick whose proc may need that
  // lock. Erasing comes after, so a tick handled later finds no proc and does nothing.
  const bool killed = platform::KillTimer(w.Get(), id);
  std::lock_guard<std::mutex> s(m_state->lock);
  m_state->timers.erase(id);
  return killed;
}

bool CMsgWindowThread::WatchSocket(int fd, long events, SocketProc proc) {
  platform::WindowRef w(Window());
  if (!w.Get() || fd < 0) return false;
  {
    std::lock_guard<std::mutex> s(m_state->lock);
    if (m_state->closed) return false;
    // As in SetTimer, the proc is stored before notifications can begin. Ending a watch goes the
    // other way round: the entry is erased after AsyncSelect has been told to stop.
    if (events)
      m_state->sockets[fd] = std::make_shared<SocketProc>(std::move(proc));
  }
  const bool ok = platform::AsyncSelect(w.Get(), fd, kSocketMessage, events);
  if (!events) {
    std::lock_guard<std::mutex> s(m_state->lock);
    m_state->sockets.erase(fd);
  }
  return ok;
}

int CMsgWindowThread::LiveCount() { return g_windowCount.load(); }

std::string CMsgWindowThread::RegisteredClass() { return g_windowCount.load() > 0 ? kMsgWindowClass : ""; }

}  // namespace dvr
