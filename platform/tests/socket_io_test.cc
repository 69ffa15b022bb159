// The one wait-and-receive: data, time-out, close and failure over a local stream pair, and signals
// that must neither end nor stretch a wait.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/socket_io.h"

using namespace platform;

namespace {

struct Pair {
  int a = -1, b = -1;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      a = fds[0];
      b = fds[1];
    }
  }
  ~Pair() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
};

using Clock = std::chrono::steady_clock;
long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST(Deadline, NeverAfterAndMin) {
  EXPECT_EQ(Deadline::Never().RemainingMs(), kInfinite);
  EXPECT_FALSE(Deadline::Never().Passed());
  EXPECT_TRUE(Deadline::After(kInfinite).IsNever());
  EXPECT_TRUE(Deadline::After(0).Passed());
  EXPECT_EQ(Deadline::After(0).RemainingMs(), 0u);
  const uint32_t left = Deadline::After(5000).RemainingMs();
  EXPECT_GT(left, 4000u);
  EXPECT_LE(left, 5000u);
  EXPECT_LE(Deadline::After(100).Min(Deadline::After(60000)).RemainingMs(), 100u);
  EXPECT_LE(Deadline::Never().Min(Deadline::After(100)).RemainingMs(), 100u);
}

TEST(RecvSome, Outcomes) {
  char buf[16];
  {
    Pair p;
    ASSERT_EQ(::write(p.b, "hello", 5), 5);
    RecvResult r = RecvSome(p.a, buf, sizeof buf, Deadline::After(1000));
    EXPECT_EQ(r.status, RecvStatus::kData);
    EXPECT_EQ(r.count, 5u);
    EXPECT_TRUE(r.Ok());
  }
  {
    Pair p;  // at most size bytes; the rest waits
    ASSERT_EQ(::write(p.b, "abcdef", 6), 6);
    EXPECT_EQ(RecvSome(p.a, buf, 4, Deadline::After(1000)).count, 4u);
    EXPECT_EQ(RecvSome(p.a, buf, 4, Deadline::After(1000)).count, 2u);
  }
  {
    Pair p;  // a passed deadline still takes what is waiting
    ASSERT_EQ(::write(p.b, "x", 1), 1);
    EXPECT_EQ(RecvSome(p.a, buf, sizeof buf, Deadline::After(0)).status, RecvStatus::kData);
  }
  {
    Pair p;
    const auto start = Clock::now();
    EXPECT_EQ(RecvSome(p.a, buf, sizeof buf, Deadline::After(30)).status, RecvStatus::kTimedOut);
    EXPECT_GE(MsSince(start), 30);
  }
  {
    Pair p;
    ::close(p.b);
    p.b = -1;
    EXPECT_EQ(RecvSome(p.a, buf, sizeof buf, Deadline::After(1000)).status, RecvStatus::kClosed);
  }
  {
    Pair p;  // shut down here, as Disconnect wakes a reader
    ::shutdown(p.a, SHUT_RDWR);
    EXPECT_EQ(RecvSome(p.a, buf, sizeof buf, Deadline::Never()).status, RecvStatus::kClosed);
  }
  Pair p;
  EXPECT_EQ(RecvSome(-1, buf, sizeof buf, Deadline::After(10)).status, RecvStatus::kFailed);
  EXPECT_EQ(RecvSome(p.a, buf, 0, Deadline::After(10)).status, RecvStatus::kFailed);
  EXPECT_EQ(RecvSome(p.a, nullptr, 4, Deadline::After(10)).status, RecvStatus::kFailed);
}

// A part's time is not restarted by the bytes that arrive within it: a peer sending one byte every
// 20 ms, each well inside the per-read wait, still ends the part once its time is up; a waiting
// byte is not taken after that, and a restart gives the next part its full time.
TEST(RecvPart, TrickleEndsThePartOnItsDeadline) {
  Pair p;
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop && ::send(p.b, "x", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  char buf[16];
  const auto start = Clock::now();
  PartDeadline part(300);
  int received = 0;
  RecvResult r{};
  while ((r = RecvPart(p.a, buf, sizeof buf, part, 1000)).Ok()) received += static_cast<int>(r.count);
  const long long spent = MsSince(start);
  EXPECT_EQ(r.status, RecvStatus::kTimedOut);
  EXPECT_GE(spent, 300);
  EXPECT_GT(received, 1);  // the bytes inside the part's time were taken
  EXPECT_TRUE(part.Passed());
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // bytes wait now
  EXPECT_EQ(RecvPart(p.a, buf, sizeof buf, part, 1000).status, RecvStatus::kTimedOut);
  part.Restart();
  EXPECT_FALSE(part.Passed());
  EXPECT_EQ(RecvPart(p.a, buf, sizeof buf, part, 1000).status, RecvStatus::kData);
  stop = true;
  trickle.join();
  // Each wait keeps its own limit inside a long part: a silent peer ends it after waitMs.
  Pair silent;
  PartDeadline longPart(60000);
  const auto quiet = Clock::now();
  EXPECT_EQ(RecvPart(silent.a, buf, sizeof buf, longPart, 50).status, RecvStatus::kTimedOut);
  EXPECT_GE(MsSince(quiet), 50);
  EXPECT_FALSE(longPart.Passed());
  EXPECT_LE(PartDeadline(100).Wait(60000).RemainingMs(), 100u);
}

void OnSignal(int) {}

// Sends SIGUSR1 to a thread every few milliseconds until stopped; the handler is installed without
// SA_RESTART, so each signal interrupts poll() with EINTR.
class Interrupter {
 public:
  explicit Interrupter(pthread_t target) : m_target(target) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(SIGUSR1, &sa, &m_old);
    m_thread = std::thread([this] {
      while (!m_stop) {
        ::pthread_kill(m_target, SIGUSR1);
        ++m_sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    });
  }
  ~Interrupter() {
    m_stop = true;
    m_thread.join();
    ::sigaction(SIGUSR1, &m_old, nullptr);
  }
  int Sent() const { return m_sent; }

 private:
  pthread_t m_target;
  struct sigaction m_old {};
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_sent{0};
  std::thread m_thread;
};

TEST(RecvSome, SignalsNeitherEndNorStretchTheWait) {
  char buf[16];
  {
    Pair p;
    Interrupter signals(::pthread_self());
    const auto start = Clock::now();
    EXPECT_EQ(RecvSome(p.a, buf, sizeof buf, Deadline::After(120)).status, RecvStatus::kTimedOut);
    EXPECT_GE(MsSince(start), 120);
    EXPECT_GT(signals.Sent(), 0);
  }
  {
    Pair p;
    Interrupter signals(::pthread_self());
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      (void)!::write(p.b, "late", 4);
    });
    RecvResult r = RecvSome(p.a, buf, sizeof buf, Deadline::After(60000));
    late.join();
    EXPECT_EQ(r.status, RecvStatus::kData);
    EXPECT_EQ(r.count, 4u);
  }
}

}  // namespace
