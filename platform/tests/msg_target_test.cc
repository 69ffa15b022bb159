// Message targets: posts are queued to the target's thread, sends wait for the handler's result,
// and a destroyed target is no window.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/msg_target.h"
#include "platform/sync.h"

using namespace platform;

namespace {

// Handler state shared by the target's thread, which writes it, and the test's thread, which reads
// it under the same lock.
struct Recorder {
  std::mutex lock;
  std::vector<std::pair<UINT, WPARAM>> seen;
  std::thread::id handlerThread;
  Event got{false, false};
  LRESULT Handle(UINT m, WPARAM w, LPARAM) {
    std::lock_guard<std::mutex> g(lock);
    seen.push_back({m, w});
    handlerThread = std::this_thread::get_id();
    got.Set();
    // The result depends on wParam, so a sender can tell that its own message was answered: 21
    // comes back as 42.
    return static_cast<LRESULT>(w * 2);
  }
};

}  // namespace

// Posts return without waiting, so the send that follows acts as the barrier: once it has its
// answer, both posts have been handled and the three entries can be checked without a sleep.
TEST(MessageTarget, PostRunsOnTheTargetThreadInOrder) {
  Recorder r;
  MessageTarget t([&](UINT m, WPARAM w, LPARAM l) { return r.Handle(m, w, l); });
  ASSERT_TRUE(IsWindow(t.Handle()));
  EXPECT_TRUE(PostMessage(t.Handle(), 2029, 6, 0));
  EXPECT_TRUE(PostMessage(t.Handle(), 2029, 1, 0));
  EXPECT_EQ(SendMessage(t.Handle(), 1043, 21, 0), 42);  // after both posts: one queue
  std::lock_guard<std::mutex> g(r.lock);
  ASSERT_EQ(r.seen.size(), 3u);
  EXPECT_EQ(r.seen[0].second, 6u);
  EXPECT_EQ(r.seen[1].second, 1u);
  EXPECT_NE(r.handlerThread, std::this_thread::get_id());
}

// What a library presents into a window is what the window's owner reads back, until the window is
// destroyed; a holder's handle then takes no new picture.
TEST(MessageTarget, PresentedPictureIsReadBackUntilTheWindowIsDestroyed) {
  platform::MessageTarget target([](UINT, platform::WPARAM, platform::LPARAM) -> platform::LRESULT { return 0; });
  // Keeps the handle usable after Destroy, which the last two checks rely on.
  platform::WindowRef hold(target.Handle());
  EXPECT_EQ(platform::WindowPicture(target.Handle()).serial, 0u);
  // Twelve bytes fill a picture of three rows at four bytes a row.
  const std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_FALSE(platform::PresentPicture(target.Handle(), 0, 2, 4, 4, rows.data()));
  EXPECT_FALSE(platform::PresentPicture(nullptr, 1, 2, 4, 4, rows.data()));
  ASSERT_TRUE(platform::PresentPicture(target.Handle(), 1, 3, 4, 4, rows.data()));
  auto picture = platform::WindowPicture(target.Handle());
  EXPECT_EQ(picture.width, 1);
  EXPECT_EQ(picture.height, 3);
  EXPECT_EQ(picture.format, 4);
  EXPECT_EQ(picture.bytes, rows);
  // The two refused pictures did not advance the serial: it was 0 before the first accepted one
  // and is 1 after it.
  EXPECT_EQ(picture.serial, 1u);
  target.Destroy();
  EXPECT_FALSE(platform::PresentPicture(hold.Get(), 1, 3, 4, 4, rows.data()));
  // The refused picture leaves the serial where the last accepted one put it.
  EXPECT_EQ(platform::WindowPicture(hold.Get()).serial, 1u);
}

TEST(MessageTarget, SendFromTheHandlerRunsAtOnce) {
  std::atomic<LRESULT> inner{0};
  // The handler needs the target's handle but is created before the target exists. The pointer is
  // filled in before the first message is posted, so the handler does not see it null.
  MessageTarget* self = nullptr;
  Event done;
  MessageTarget t([&](UINT m, WPARAM w, LPARAM) -> LRESULT {
    if (m == 1) {
      // This runs on the target's own thread. If the send were queued there, the thread would wait
      // for itself and done would not be set; run at once, message 2 returns 5 + 1 = 6.
      inner = SendMessage(self->Handle(), 2, 5, 0);
      done.Set();
    }
    return static_cast<LRESULT>(w + 1);
  });
  self = &t;
  PostMessage(t.Handle(), 1, 0, 0);
  ASSERT_TRUE(done.Wait(5000));
  EXPECT_EQ(inner.load(), 6);
}

TEST(MessageTarget, DestroyedTargetIsNoWindowButItsHandleStaysSafeForHolders) {
  // The handler answers 7, so a 0 from a later send cannot have come from it.
  auto t = std::make_unique<MessageTarget>([](UINT, WPARAM, LPARAM) -> LRESULT { return 7; });
  WindowRef held(t->Handle());
  EXPECT_EQ(SendMessage(held.Get(), 1, 0, 0), 7);
  t.reset();
  EXPECT_FALSE(IsWindow(held.Get()));
  EXPECT_FALSE(PostMessage(held.Get(), 1, 0, 0));
  EXPECT_EQ(SendMessage(held.Get(), 1, 0, 0), 0);
  EXPECT_FALSE(IsWindow(nullptr));
  EXPECT_FALSE(PostMessage(nullptr, 1, 0, 0));
  EXPECT_EQ(SendMessage(nullptr, 1, 0, 0), 0);
}

// Message 1 parks the target's thread inside the handler, so that message 2 is still queued when
// the destroy starts. Whichever of the two gets to it first, the sender must be released with an
// answer.
TEST(MessageTarget, SenderWaitingWhileTheTargetIsDestroyedGetsZero) {
  Event inHandler, release;
  auto t = std::make_unique<MessageTarget>([&](UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == 1) {
      inHandler.Set();
      release.Wait(5000);
    }
    return 9;
  });
  HWND h = t->Handle();
  // The test reads the block's lock and queue directly and uses the handle after the destroy, so
  // it needs a reference of its own.
  WindowRef held(h);
  PostMessage(h, 1, 0, 0);  // keeps the thread busy so the next send stays queued
  ASSERT_TRUE(inHandler.Wait(5000));
  // Starts at a value that neither accepted outcome gives, so a send that stored no result would
  // show.
  std::atomic<LRESULT> result{-1};
  std::thread sender([&] { result = SendMessage(h, 2, 0, 0); });
  // Message 1 has already left the queue, since its handler is running, so a queue that is not
  // empty holds message 2. The lock is dropped on each pass to let the sender in.
  while (true) {  // the send is queued once the block's queue holds it
    std::lock_guard<std::mutex> g(h->lock);
    if (!h->queue.empty()) break;
  }
  // Runs on its own thread because a destroy that waits for the running handler would otherwise
  // keep this thread from reaching release.Set().
  std::thread destroyer([&] { t.reset(); });
  release.Set();
  destroyer.join();
  sender.join();
  // Either the handler ran it before the target went away (9) or the destroy answered it (0).
  EXPECT_TRUE(result == 0 || result == 9) << result;
  EXPECT_FALSE(IsWindow(h));
}

TEST(MessageTarget, ParentIsKeptAndReleasedWithTheChild) {
  auto parent = std::make_unique<MessageTarget>([](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  HWND p = parent->Handle();
  WindowRef heldParent(p);
  {
    MessageTarget child([](UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, p);
    EXPECT_EQ(GetParent(child.Handle()), p);
    EXPECT_EQ(GetParent(p), nullptr);
    EXPECT_EQ(p->refs.load(), 3);  // the parent object, heldParent, the child
  }
  // The child's destruction gave back its one reference; the parent object and heldParent remain.
  EXPECT_EQ(p->refs.load(), 2);
}

namespace {

// Ticks and socket notifications seen by a target's handler, with the thread they ran on.
struct Notes {
  std::mutex lock;
  std::vector<std::pair<UINT, LPARAM>> seen;  // (message or WM_TIMER, lParam or timer id)
  std::thread::id thread;
  Event got{false, false};
  // The lock ends with the inner block, before the event is set, so a thread woken by it does not
  // run straight into a held mutex.
  void Add(UINT m, LPARAM l) {
    {
      std::lock_guard<std::mutex> g(lock);
      seen.push_back({m, l});
      thread = std::this_thread::get_id();
    }
    got.Set();
  }
  size_t Count(UINT m, LPARAM l) {
    std::lock_guard<std::mutex> g(lock);
    return static_cast<size_t>(std::count(seen.begin(), seen.end(), std::make_pair(m, l)));
  }
  // Returns a copy, so a test can compare or index the list while the target's thread goes on
  // adding to it.
  std::vector<std::pair<UINT, LPARAM>> Seen() {
    std::lock_guard<std::mutex> g(lock);
    return seen;
  }
};

// WM_USER starts the range for private messages, so this number cannot be mistaken for WM_TIMER.
constexpr UINT kSocketMessage = WM_USER + 7;
// Lets a handler reach its own target, which it cannot name while that target is being built. It
// is set before the watches start, and the handler reads it only on a socket message.
HWND t_handle_for_test = nullptr;

// A connected pair of loopback TCP sockets: [0] accepted, [1] connecting side.
struct TcpPair {
  int fd[2] = {-1, -1};
  // Binds to port 0, so the system picks a free port, and reads that port back for the connect.
  // The blocking connect can finish before accept is called because the listener's backlog holds
  // the connection.
  TcpPair() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    fd[1] = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(fd[1], reinterpret_cast<sockaddr*>(&a), sizeof a);
    fd[0] = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~TcpPair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

// Polls about every 10 ms for at least 10 s. The condition is tested once more after the last
// sleep, so a change during that sleep still counts. It runs on the calling thread and must do its
// own locking.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace

TEST(MessageTargetTimer, TicksOnTheTargetThreadUntilKilled) {
  Notes n;
  MessageTarget t([&](UINT m, WPARAM w, LPARAM) -> LRESULT {
    // A tick carries its timer's id in wParam; it is stored in the slot that holds lParam for
    // socket messages.
    if (m == WM_TIMER) n.Add(m, static_cast<LPARAM>(w));
    return 0;
  });
  EXPECT_EQ(SetTimer(t.Handle(), 0, 10), 0u);  // id 0 names no timer
  ASSERT_EQ(SetTimer(t.Handle(), 42, 5), 42u);
  ASSERT_TRUE(WaitFor([&] { return n.Count(WM_TIMER, 42) >= 3; }));
  EXPECT_TRUE(KillTimer(t.Handle(), 42));
  // Counted after KillTimer has returned, so ticks that finished before the kill are included and
  // a later one would make the numbers differ.
  const size_t after = n.Count(WM_TIMER, 42);
  EXPECT_FALSE(KillTimer(t.Handle(), 42));
  // A message sent now is handled after any tick that was already running; none starts later.
  SendMessage(t.Handle(), 1, 0, 0);
  // Ten periods of the 5 ms timer: one that was still running would show up here.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(n.Count(WM_TIMER, 42), after);
  EXPECT_NE(n.thread, std::this_thread::get_id());
}

TEST(MessageTargetTimer, SettingAnIdAgainRestartsItAndADeadTargetHasNone) {
  Notes n;
  auto t = std::make_unique<MessageTarget>([&](UINT m, WPARAM w, LPARAM) -> LRESULT {
    if (m == WM_TIMER) n.Add(m, static_cast<LPARAM>(w));
    return 0;
  });
  WindowRef held(t->Handle());
  // At one tick a minute this timer could not tick twice within the wait below, so the two ticks
  // prove that the second call replaced the period.
  ASSERT_EQ(SetTimer(held.Get(), 7, 60000), 7u);
  ASSERT_EQ(SetTimer(held.Get(), 7, 5), 7u);  // the same timer, now fast
  ASSERT_TRUE(WaitFor([&] { return n.Count(WM_TIMER, 7) >= 2; }));
  t.reset();
  // The handle is still held, yet the target behind it is gone: setting a timer answers 0, the
  // same as for a null window.
  EXPECT_EQ(SetTimer(held.Get(), 7, 5), 0u);
  EXPECT_FALSE(KillTimer(held.Get(), 7));
  EXPECT_EQ(SetTimer(nullptr, 7, 5), 0u);
}

TEST(MessageTargetTimer, KillFromAnotherThreadWaitsForTheRunningTick) {
  Event inTick, release;
  std::atomic<bool> tickEnded{false};
  MessageTarget t([&](UINT m, WPARAM, LPARAM) -> LRESULT {
    // Only the first tick blocks; later ones find inTick set and return at once.
    if (m == WM_TIMER && !inTick.IsSet()) {
      inTick.Set();
      release.Wait(5000);
      tickEnded = true;
    }
    return 0;
  });
  SetTimer(t.Handle(), 3, 1);
  ASSERT_TRUE(inTick.Wait(5000));
  std::atomic<bool> killed{false};
  std::thread killer([&] {
    KillTimer(t.Handle(), 3);
    killed = true;
  });
  // Gives the killer time to get into KillTimer. Had that call returned without waiting for the
  // tick, killed would be true by the next check.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(killed.load());  // still inside the tick
  release.Set();
  killer.join();
  EXPECT_TRUE(tickEnded.load());
}

TEST(MessageTargetSockets, OneReadNotificationPerReceiveThenTheCloseAfterTheData) {
  // Declared before the target and so destroyed after it: the descriptors stay open for as long as
  // the target exists.
  TcpPair pair;
  Notes n;
  MessageTarget t([&](UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m != kSocketMessage) return 0;
    EXPECT_EQ(static_cast<int>(w), pair.fd[0]);
    if (SelectEvent(l) == kFdRead) {
      char c;
      // Takes less than what is waiting on purpose. The three bytes of "abc" therefore need three
      // notifications, each following the receive before it.
      EXPECT_EQ(::recv(pair.fd[0], &c, 1, 0), 1);  // one byte per notification
    }
    n.Add(m, l);
    return 0;
  });
  ASSERT_TRUE(AsyncSelect(t.Handle(), pair.fd[0], kSocketMessage, kFdRead | kFdClose));
  // Data and end of stream are sent back to back, so the close can already be pending while bytes
  // are unread; it must still be reported last.
  ASSERT_EQ(::send(pair.fd[1], "abc", 3, 0), 3);
  ::shutdown(pair.fd[1], SHUT_WR);
  ASSERT_TRUE(WaitFor([&] { return n.Count(kSocketMessage, MakeSelectReply(kFdClose, 0)) == 1; }));
  // Leaves time for a surplus notification to arrive, which the exact comparison below would then
  // catch.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const std::vector<std::pair<UINT, LPARAM>> expected = {
      {kSocketMessage, MakeSelectReply(kFdRead, 0)},
      {kSocketMessage, MakeSelectReply(kFdRead, 0)},
      {kSocketMessage, MakeSelectReply(kFdRead, 0)},
      {kSocketMessage, MakeSelectReply(kFdClose, 0)},
  };
  EXPECT_EQ(n.Seen(), expected);
}

TEST(MessageTargetSockets, ConnectOutcomes) {
  struct Case {
    const char* name;
    bool listening;
  };
  for (const Case& c : {Case{"accepted", true}, Case{"refused", false}}) {
    SCOPED_TRACE(c.name);
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    if (c.listening) {
      ::listen(listener, 1);
    } else {
      ::close(listener);  // a port just freed: nothing listens there
      listener = -1;
    }
    // Non-blocking, so that connect can return while the attempt is still under way and its
    // outcome is left to the notification.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    Notes n;
    MessageTarget t([&](UINT m, WPARAM, LPARAM l) -> LRESULT {
      if (m == kSocketMessage) n.Add(m, l);
      return 0;
    });
    // Watched once the connect has started (a socket that has not begun one is writable already).
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // On loopback the attempt may be complete, in progress or refused by now. errno is looked at
    // only when connect did not return 0.
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS || errno == ECONNREFUSED) << errno;
    // Read and close are asked for as well, so that their absence after the connect result is
    // really tested.
    ASSERT_TRUE(AsyncSelect(t.Handle(), fd, kSocketMessage, kFdConnect | kFdRead | kFdClose));
    ASSERT_TRUE(WaitFor([&] { return !n.Seen().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto seen = n.Seen();
    ASSERT_EQ(seen.size(), 1u);  // a failed connect brings no close after it
    EXPECT_EQ(SelectEvent(seen[0].second), kFdConnect);
    if (c.listening) {
      EXPECT_EQ(SelectError(seen[0].second), 0);
    } else {
      EXPECT_NE(SelectError(seen[0].second), 0);
    }
    // An event mask of 0 ends the watch. This comes before the close because the system may give
    // the same descriptor number to the next socket opened.
    AsyncSelect(t.Handle(), fd, 0, 0);
    ::close(fd);
    if (listener >= 0) ::close(listener);
  }
}

TEST(MessageTargetSockets, EndingAWatchDropsItsQueuedNotifications) {
  TcpPair a, b;
  Notes n;
  MessageTarget t([&](UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == 1) {
      // Both sockets get data before the target's thread looks again, so both notifications are
      // queued together; the first one's handler ends the other's watch.
      ::send(a.fd[1], "x", 1, 0);
      ::send(b.fd[1], "y", 1, 0);
    }
    if (m == kSocketMessage) {
      // Records the socket in place of the event, since the order in which the two are reported is
      // not fixed.
      n.Add(m, static_cast<LPARAM>(w));
      // Whichever socket is reported first ends the watch on the other, so the test holds for both
      // orders.
      const int other = static_cast<int>(w) == a.fd[0] ? b.fd[0] : a.fd[0];
      AsyncSelect(t_handle_for_test, other, 0, 0);
      // Reading the single byte leaves this socket with nothing more to report, so a second entry
      // could only come from the watch that was ended.
      char c;
      ::recv(static_cast<int>(w), &c, 1, 0);
    }
    return 0;
  });
  t_handle_for_test = t.Handle();
  ASSERT_TRUE(AsyncSelect(t.Handle(), a.fd[0], kSocketMessage, kFdRead));
  ASSERT_TRUE(AsyncSelect(t.Handle(), b.fd[0], kSocketMessage, kFdRead));
  // Both watches must be in place before this message makes the handler send the data. The send
  // returns once the handler has written to both sockets.
  SendMessage(t.Handle(), 1, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return !n.Seen().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(n.Seen().size(), 1u);
  EXPECT_FALSE(AsyncSelect(nullptr, a.fd[0], kSocketMessage, kFdRead));
}

// The queue belongs to the calling thread, so the test first checks that it is empty and later
// drains it before counting up to the limit.
TEST(ThreadQueue, EachThreadReadsItsOwnPostsInOrderUpToTheLimit) {
  QueuedMessage m{};
  EXPECT_FALSE(PeekThreadQueueMessage(&m));
  EXPECT_TRUE(PostThreadQueueMessage(2030, 2, 0));
  EXPECT_TRUE(PostThreadQueueMessage(2031, 3, -4));
  // Another thread has a queue of its own: it sees none of these, and its posts stay with it.
  std::thread other([] {
    QueuedMessage o{};
    EXPECT_FALSE(PeekThreadQueueMessage(&o));
    EXPECT_TRUE(PostThreadQueueMessage(7, 7, 7));
  });
  other.join();
  ASSERT_TRUE(PeekThreadQueueMessage(&m));
  EXPECT_EQ(m.message, 2030u);
  EXPECT_EQ(m.wParam, 2u);
  EXPECT_EQ(m.lParam, 0);
  // Nobody waits for the result of a posted message, so it carries no place for a reply.
  EXPECT_EQ(m.reply, nullptr);
  ASSERT_TRUE(PeekThreadQueueMessage(&m));
  EXPECT_EQ(m.message, 2031u);
  EXPECT_EQ(m.lParam, -4);
  EXPECT_FALSE(PeekThreadQueueMessage(&m));

  // The queue is empty here, so exactly kThreadQueueLimit posts fit and the one after them is
  // refused.
  for (size_t i = 0; i < kThreadQueueLimit; ++i) ASSERT_TRUE(PostThreadQueueMessage(1, i, 0));
  EXPECT_FALSE(PostThreadQueueMessage(1, 0, 0));
  // Peeking with a null pointer still removes a message, which is what ends the loop. The count
  // then shows that the refused post left nothing behind.
  size_t n = 0;
  while (PeekThreadQueueMessage(nullptr)) ++n;
  EXPECT_EQ(n, kThreadQueueLimit);
}
