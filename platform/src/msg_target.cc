/*
 * Gives each message target a thread that runs its handler for queued messages, due timers and
 * socket events. Callers add work to the shared block under its lock and write to its eventfd,
 * which ends the poll in WaitAndWatch. Run takes queued messages first, then a due timer, and
 * waits only when there is neither. The handler runs without the lock, so it may call these
 * functions itself. The block is reference counted and can outlive its target; alive tells whether
 * it still accepts work. Messages without a target go to a separate queue of the calling thread.
 */
#include "platform/msg_target.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Wakes the target's thread from its wait; the caller holds the block's lock and the target is
// alive, so the descriptor is open.
void Wake(HWND h) {
  if (h->wakeFd < 0) return;
  const uint64_t one = 1;
  ssize_t n;
  do {
    // The counter stays readable until it is drained, so a wake written just before the poll
    // starts still ends it.
    n = ::write(h->wakeFd, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

int SocketError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it, so a second call would not see the same error.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// The outcome of a connect that the socket reports as ended: its pending error, or ENOTCONN for a
// socket that is writable without a peer (a refusal whose error the connect call took already).
int ConnectOutcome(int fd) {
  const int err = SocketError(fd);
  if (err != 0) return err;
  sockaddr_storage peer;
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return ENOTCONN;
  return 0;
}

}  // namespace

void AddRefWindow(HWND h) {
  if (h) h->refs.fetch_add(1);
}

void ReleaseWindow(HWND h) {
  // A block holds a reference on its parent. Deleting the block gives that reference up too, so
  // the loop climbs until some ancestor is still in use.
  while (h && h->refs.fetch_sub(1) == 1) {
    HWND parent = h->parent;
    delete h;
    h = parent;
  }
}

bool IsWindow(HWND h) {
  if (!h) return false;
  std::lock_guard<std::mutex> g(h->lock);
  return h->alive;
}

bool PresentPicture(HWND h, int32_t width, int32_t height, int32_t format, size_t pitch, const uint8_t* bytes) {
  if (!h || width <= 0 || height <= 0 || !bytes) return false;
  std::lock_guard<std::mutex> g(h->lock);
  if (!h->alive) return false;
  MsgTargetBlock::Picture& p = h->picture;
  p.width = width;
  p.height = height;
  p.format = format;
  p.pitch = pitch;
  // The source must hold pitch * height bytes, including the full last row: pitch 1920 and height
  // 1080 read 2073600 bytes.
  p.bytes.assign(bytes, bytes + pitch * static_cast<size_t>(height));
  ++p.serial;
  return true;
}

MsgTargetBlock::Picture WindowPicture(HWND h) {
  if (!h) return {};
  std::lock_guard<std::mutex> g(h->lock);
  // Copied under the lock, so the picture is never half replaced. It stays available after the
  // target has ended.
  return h->picture;
}

bool PostMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!h) return false;
  std::lock_guard<std::mutex> g(h->lock);
  if (!h->alive) return false;
  h->queue.push_back({message, wParam, lParam, nullptr});
  Wake(h);
  return true;
}

LRESULT SendMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!h) return 0;
  WindowRef hold(h);  // the block outlives the wait even when the target goes away meanwhile
  std::unique_lock<std::mutex> g(h->lock);
  if (!h->alive) return 0;
  // On the target's own thread a queued message could never be answered while this call waits for
  // it, so the handler is called directly, with the lock released.
  if (h->dispatcher == std::this_thread::get_id()) {
    auto* handler = h->handler;
    g.unlock();
    return (*handler)(message, wParam, lParam);
  }
  // The queue points to this stack variable. That holds because the wait below ends only once Run
  // or Destroy has set done; after Destroy the result is 0.
  SendReply reply;
  h->queue.push_back({message, wParam, lParam, &reply});
  Wake(h);
  h->changed.wait(g, [&] { return reply.done; });
  return reply.result;
}

HWND GetParent(HWND h) {
  if (!h) return nullptr;
  std::lock_guard<std::mutex> g(h->lock);
  return h->alive ? h->parent : nullptr;
}

UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT elapseMs) {
  if (!h || id == 0) return 0;
  std::lock_guard<std::mutex> g(h->lock);
  if (!h->alive) return 0;
  // A period of 0 would be due at every look and keep Run from ever reaching the poll, so it
  // becomes 1 ms.
  const std::chrono::milliseconds period(std::max<UINT>(elapseMs, 1));
  const auto due = Clock::now() + period;
  auto it = std::find_if(h->timers.begin(), h->timers.end(), [id](const auto& t) { return t.id == id; });
  if (it != h->timers.end()) {
    it->period = period;
    it->due = due;
  } else {
    h->timers.push_back({id, period, due});
  }
  Wake(h);
  return id;
}

bool KillTimer(HWND h, UINT_PTR id) {
  if (!h) return false;
  std::unique_lock<std::mutex> g(h->lock);
  auto it = std::find_if(h->timers.begin(), h->timers.end(), [id](const auto& t) { return t.id == id; });
  if (it == h->timers.end()) return false;
  h->timers.erase(it);
  // Another thread waits for a call of this timer already in progress, so the handler is no longer
  // running for it on return. The target's own thread would be waiting for itself.
  if (h->dispatcher != std::this_thread::get_id()) {
    h->changed.wait(g, [&] { return h->runningTimer != id; });
  }
  return true;
}

bool AsyncSelect(HWND h, int fd, UINT message, long events) {
  if (!h || fd < 0) return false;
  std::lock_guard<std::mutex> g(h->lock);
  if (!h->alive) return false;
  auto it = std::find_if(h->watches.begin(), h->watches.end(), [fd](const auto& w) { return w.fd == fd; });
  if (it != h->watches.end()) {
    const uint64_t serial = it->serial;
    h->watches.erase(it);
    // Notifications of the old watch still queued would name a socket the caller may close now.
    std::erase_if(h->queue, [serial](const QueuedMessage& m) { return m.watch == serial; });
  }
  events &= kFdRead | kFdConnect | kFdClose;
  // The events are stored both as what the caller asked for and as what is armed at present. The
  // serial tells this watch from a later one on the same descriptor number.
  if (events) h->watches.push_back({fd, message, events, events, h->nextWatchSerial++});
  Wake(h);
  return true;
}

MessageTarget::MessageTarget(Handler handler, HWND parent)
    : m_handler(std::move(handler)), m_block(new MsgTargetBlock) {
  AddRefWindow(parent);
  m_block->parent = parent;
  m_block->handler = &m_handler;
  m_block->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Run takes this lock first, so no handler can run before dispatcher is set. Without that, a
  // SendMessage from the handler to its own target would wait for itself.
  std::lock_guard<std::mutex> g(m_block->lock);
  m_thread = std::thread([this] { Run(); });
  m_block->dispatcher = m_thread.get_id();
}

MessageTarget::~MessageTarget() {
  Destroy();
  ReleaseWindow(m_block);
}

// Called with the lock held and returns with it held, but releases it for the poll and the peeks.
// The watches may change meanwhile, so it works on copies and matches the results by serial.
void MessageTarget::WaitAndWatch(std::unique_lock<std::mutex>& g, Clock::time_point until, bool untilSet) {
  HWND h = m_block;
  struct Polled {
    uint64_t serial;
    long armed;
  };
  std::vector<pollfd> fds;
  std::vector<Polled> polled;
  // The wake descriptor takes slot 0, so polled[i - 1] belongs to fds[i].
  fds.push_back({h->wakeFd, POLLIN, 0});
  for (const auto& w : h->watches) {
    short want = 0;
    if (w.armed & kFdConnect) {
      want = POLLOUT;  // a connect in progress: nothing else is reported before it ends
    } else if (w.armed & (kFdRead | kFdClose)) {
      want = POLLIN;
    }
    // A disarmed socket is left out, or its unread data would end every poll at once.
    if (!want) continue;
    fds.push_back({w.fd, want, 0});
    polled.push_back({w.serial, w.armed});
  }
  int timeoutMs = -1;
  if (untilSet) {
    // Rounded up, so the poll does not end just before the timer is due: 2.3 ms left gives 3. The
    // cap of 60000 only makes Run look again earlier.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, 60000));
  }
  g.unlock();
  int n = ::poll(fds.data(), fds.size(), timeoutMs);
  if (n > 0 && (fds[0].revents & POLLIN)) {
    uint64_t count;
    while (::read(h->wakeFd, &count, sizeof count) > 0) {
    }
  }
  // What each ready socket reports, found before the lock is taken again (peeks do not block).
  struct Found {
    uint64_t serial;
    long event;
    int error;
  };
  std::vector<Found> found;
  for (size_t i = 1; n > 0 && i < fds.size(); ++i) {
    const short r = fds[i].revents;
    if (!r) continue;
    const Polled& p = polled[i - 1];
    const int fd = fds[i].fd;
    if (r & POLLNVAL) continue;  // closed under the watch; the caller drops it
    if (p.armed & kFdConnect) {
      found.push_back({p.serial, kFdConnect, ConnectOutcome(fd)});
      continue;
    }
    char byte;
    // A stream hands out its remaining data before its end, so the close is found only after that
    // data has been read.
    const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) {
      found.push_back({p.serial, kFdRead, 0});
    } else if (got == 0) {
      found.push_back({p.serial, kFdClose, 0});
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      found.push_back({p.serial, kFdClose, errno});
    }
  }
  g.lock();
  for (const Found& f : found) {
    // Searched by serial because the descriptor number may belong to a new watch by now.
    auto it = std::find_if(h->watches.begin(), h->watches.end(), [&](const auto& w) { return w.serial == f.serial; });
    if (it == h->watches.end()) continue;  // replaced or ended meanwhile
    const int fd = it->fd;
    const UINT message = it->message;
    if (f.event == kFdConnect) {
      // With connect and read requested, a successful connect leaves read armed, and the next poll
      // asks for POLLIN.
      it->armed &= ~kFdConnect;
      if (f.error != 0) it->armed = 0;  // a failed connect ends the watch; no close follows
      if (it->events & kFdConnect) h->queue.push_back({message, static_cast<WPARAM>(fd), MakeSelectReply(kFdConnect, f.error), nullptr});
      if (!it->armed) h->watches.erase(it);
    } else if (f.event == kFdRead) {
      if (it->events & kFdRead) {
        it->armed &= ~kFdRead;
        // Reading is disarmed until the handler has run; a close waits behind the data.
        const long keep = it->armed;
        // With read and close armed, keep holds close, nothing stays armed, and the message
        // carries both bits for Run to restore.
        it->armed = 0;
        h->queue.push_back({message, static_cast<WPARAM>(fd), MakeSelectReply(kFdRead, 0), nullptr, it->serial, keep | kFdRead});
      } else {
        it->armed &= ~(kFdRead | kFdClose);  // data nobody reads: wait for a new watch
      }
    } else {
      if (it->events & kFdClose) h->queue.push_back({message, static_cast<WPARAM>(fd), MakeSelectReply(kFdClose, f.error), nullptr});
      h->watches.erase(it);
    }
  }
}

void MessageTarget::Run() {
  HWND h = m_block;
  std::unique_lock<std::mutex> g(h->lock);
  for (;;) {
    if (!h->alive) return;
    if (!h->queue.empty()) {
      // Copied out, since the queue can change while the handler runs unlocked.
      QueuedMessage m = h->queue.front();
      h->queue.pop_front();
      g.unlock();
      LRESULT r = m_handler ? m_handler(m.message, m.wParam, m.lParam) : 0;
      g.lock();
      if (m.reply) {
        m.reply->result = r;
        m.reply->done = true;
        h->changed.notify_all();
      }
      if (m.watch) {
        auto it = std::find_if(h->watches.begin(), h->watches.end(), [&](const auto& w) { return w.serial == m.watch; });
        // The mask keeps the restored bits within what the watch asked for.
        if (it != h->watches.end()) it->armed = m.rearm & it->events;
      }
      // Timers are looked at only once the queue is empty.
      continue;
    }
    const auto now = Clock::now();
    auto due = std::min_element(h->timers.begin(), h->timers.end(), [](const auto& a, const auto& b) { return a.due < b.due; });
    if (due != h->timers.end() && due->due <= now) {
      const UINT_PTR id = due->id;
      // Counted from now, so missed periods are not made up: a 100 ms timer due at 100 and seen at
      // 350 is next due at 450. It is set before unlocking, as the handler may remove the entry.
      due->due = now + due->period;
      h->runningTimer = id;
      g.unlock();
      if (m_handler) m_handler(WM_TIMER, id, 0);
      g.lock();
      h->runningTimer = 0;
      h->changed.notify_all();
      continue;
    }
    const bool timed = due != h->timers.end();
    WaitAndWatch(g, timed ? due->due : now, timed);
  }
}

void MessageTarget::Destroy() {
  if (m_destroyed) return;
  m_destroyed = true;
  {
    std::lock_guard<std::mutex> g(m_block->lock);
    m_block->alive = false;
    for (QueuedMessage& m : m_block->queue) {
      if (m.reply) m.reply->done = true;  // result stays 0
    }
    m_block->queue.clear();
    m_block->timers.clear();
    m_block->watches.clear();
    m_block->changed.notify_all();
    Wake(m_block);
  }
  // The thread may still be polling wakeFd, so the descriptor is closed only after the join.
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> g(m_block->lock);
  // The block may live on through other references, while the handler belongs to this object.
  m_block->handler = nullptr;
  if (m_block->wakeFd >= 0) ::close(m_block->wakeFd);
  m_block->wakeFd = -1;
}

namespace {
std::deque<QueuedMessage>& ThreadQueue() {
  // One queue per thread: a message is seen only by the thread that posted it, so no lock is
  // needed.
  thread_local std::deque<QueuedMessage> queue;
  return queue;
}
}  // namespace

bool PostThreadQueueMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  std::deque<QueuedMessage>& queue = ThreadQueue();
  if (queue.size() >= kThreadQueueLimit) return false;
  queue.push_back({message, wParam, lParam, nullptr});
  return true;
}

bool PeekThreadQueueMessage(QueuedMessage* out) {
  std::deque<QueuedMessage>& queue = ThreadQueue();
  if (queue.empty()) return false;
  // A null out drops the oldest message unread.
  if (out) *out = queue.front();
  queue.pop_front();
  return true;
}

}  // namespace platform
