// The one wait-and-receive, send and connect: data, time-out, close and failure over a local
// stream pair and loopback listeners, and signals that must neither end nor stretch a wait.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/datagram.h"
#include "platform/fd.h"
#include "platform/socket_io.h"
#include "platform/udp_loopback.h"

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

// A stream's silence limit is restarted only by the pictures handed on, not by the parts or bytes
// that arrive: a part tied to it ends at the limit although each part is restarted, every wait
// is cut there, and a picture gives the stream its full limit again. kInfinite never passes.
TEST(SilenceWatch, EndsThePartsTiedToItAtTheLimit) {
  SilenceWatch never;
  EXPECT_FALSE(never.Passed());
  EXPECT_TRUE(never.End().IsNever());
  EXPECT_LE(never.Wait(50).RemainingMs(), 50u);
  SilenceWatch watch(60000);
  EXPECT_FALSE(watch.Passed());
  EXPECT_LE(watch.Wait(100000).RemainingMs(), 60000u);
  EXPECT_LE(watch.Wait(50).RemainingMs(), 50u);
  PartDeadline part(60000);
  part.Within(watch);
  EXPECT_FALSE(part.Passed());
  EXPECT_LE(part.Wait(100000).RemainingMs(), 60000u);

  watch.SetLimit(100);
  EXPECT_LE(part.Wait(60000).RemainingMs(), 100u);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(watch.Passed());
  part.Restart();  // a part taken whole that brought no picture
  EXPECT_TRUE(part.Passed());
  EXPECT_EQ(part.Wait(60000).RemainingMs(), 0u);
  Pair p;
  ASSERT_EQ(::send(p.b, "x", 1, MSG_NOSIGNAL), 1);
  char buf[4];
  EXPECT_EQ(RecvPart(p.a, buf, sizeof buf, part, 1000).status, RecvStatus::kTimedOut);  // the byte waits
  watch.Restart();                                                                      // a picture went on
  EXPECT_FALSE(part.Passed());
  EXPECT_EQ(RecvPart(p.a, buf, sizeof buf, part, 1000).status, RecvStatus::kData);
  watch.SetLimit(kInfinite);
  EXPECT_FALSE(watch.Passed());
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

TEST(PeekSome, LeavesTheBytesQueued) {
  Pair p;
  char buf[16] = {};
  EXPECT_EQ(PeekSome(p.a, buf, sizeof buf, Deadline::After(0)).status, RecvStatus::kTimedOut);
  ASSERT_EQ(::write(p.b, "hello", 5), 5);
  RecvResult r = PeekSome(p.a, buf, sizeof buf, Deadline::After(1000));
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.count, 5u);
  r = RecvSome(p.a, buf, 3, Deadline::After(0));
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(std::string(buf, r.count), "hel");
  ::close(p.b);
  p.b = -1;
  r = PeekSome(p.a, buf, sizeof buf, Deadline::After(1000));
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(std::string(buf, r.count), "lo");
}

TEST(SendAll, Outcomes) {
  {
    // More than the socket holds: sent in parts while the peer reads.
    Pair p;
    const std::string big(1 << 22, 'x');
    std::string got;
    std::thread reader([&] {
      char buf[65536];
      while (got.size() < big.size()) {
        const RecvResult r = RecvSome(p.b, buf, sizeof buf, Deadline::After(30000));
        if (!r.Ok()) break;
        got.append(buf, r.count);
      }
    });
    const SendResult r = SendAll(p.a, big.data(), big.size(), Deadline::After(60000));
    reader.join();
    EXPECT_EQ(r.status, SendStatus::kSent);
    EXPECT_EQ(r.count, big.size());
    EXPECT_EQ(got.size(), big.size());
  }
  {
    // A peer that reads nothing: the deadline ends the send with what went.
    Pair p;
    const std::string big(1 << 22, 'x');
    const SendResult r = SendAll(p.a, big.data(), big.size(), Deadline::After(100));
    EXPECT_EQ(r.status, SendStatus::kTimedOut);
    EXPECT_LT(r.count, big.size());
  }
  {
    // A peer that is gone: a failure with its error, and no SIGPIPE.
    Pair p;
    ::close(p.b);
    p.b = -1;
    const SendResult r = SendAll(p.a, "abc", 3, Deadline::After(1000));
    EXPECT_EQ(r.status, SendStatus::kFailed);
    EXPECT_EQ(r.error, EPIPE);
  }
  EXPECT_TRUE(SendAll(-1, "abc", 3, Deadline::After(0)).status == SendStatus::kFailed);
  Pair p;
  EXPECT_TRUE(SendAll(p.a, nullptr, 0, Deadline::After(0)).Ok());
}

// A listener on an ephemeral loopback port.
struct Listener {
  int fd = OpenStreamSocket();
  sockaddr_in address{};
  explicit Listener(int backlog = 8) {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(fd, backlog) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(ConnectWithin, Outcomes) {
  Listener listener;
  ASSERT_GE(listener.fd, 0);
  {
    UniqueFd s(OpenStreamSocket());
    EXPECT_EQ(ConnectWithin(s.Get(), listener.address, Deadline::After(10000)), 0);
    // The socket is blocking again, as it was.
    EXPECT_FALSE(::fcntl(s.Get(), F_GETFL) & O_NONBLOCK);
  }
  sockaddr_in closed = listener.address;
  {
    Listener gone;
    closed = gone.address;
  }
  {
    UniqueFd s(OpenStreamSocket());
    EXPECT_EQ(ConnectWithin(s.Get(), closed, Deadline::After(10000)), ECONNREFUSED);
  }
  EXPECT_EQ(ConnectWithin(-1, listener.address, Deadline::After(0)), EBADF);
}

// A listener whose queue is full drops the handshake: the deadline ends the wait, the attempt
// goes on, and a later call waits for it further until the listener takes the first connection.
TEST(ConnectWithin, RoundsResumeTheAttempt) {
  Listener listener(0);
  ASSERT_GE(listener.fd, 0);
  UniqueFd first(OpenStreamSocket());
  ASSERT_EQ(ConnectWithin(first.Get(), listener.address, Deadline::After(10000)), 0);
  UniqueFd second(OpenStreamSocket());
  EXPECT_EQ(ConnectWithin(second.Get(), listener.address, Deadline::After(50)), ETIMEDOUT);
  EXPECT_EQ(ConnectWithin(second.Get(), listener.address, Deadline::After(50)), ETIMEDOUT);
  const int accepted = ::accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  // The handshake is sent again after about a second.
  EXPECT_EQ(ConnectWithin(second.Get(), listener.address, Deadline::After(30000)), 0);
  ::close(accepted);
}

// The connect whose wait is the caller's own: under way or done at once, then its end as POLLOUT and
// its outcome read once from the socket.
TEST(BeginConnect, OutcomeIsReadFromTheSocket) {
  Listener listener;
  ASSERT_GE(listener.fd, 0);
  sockaddr_in closed{};
  {
    Listener gone;
    closed = gone.address;
  }
  struct Case {
    const char* name;
    sockaddr_in to;
    int outcome;
  } cases[] = {{"listening", listener.address, 0}, {"closed port", closed, ECONNREFUSED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd s(OpenSocketOf(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ASSERT_TRUE(s.Valid());
    const int started = BeginConnect(s.Get(), c.to);
    if (started == 0 || started == EINPROGRESS) {
      short revents = 0;
      ASSERT_EQ(WaitForEvents(s.Get(), POLLOUT, Deadline::After(10000), &revents), 1);
      EXPECT_EQ(PendingError(s.Get()), c.outcome);
      EXPECT_EQ(PendingError(s.Get()), 0);  // read once
    } else {
      EXPECT_EQ(started, c.outcome);  // refused before the call returned
    }
  }
  EXPECT_EQ(BeginConnect(-1, listener.address), EBADF);
  EXPECT_EQ(PendingError(-1), EBADF);
}

// The options set by name: keep-alive at the system's times, a close that resets, a second
// descriptor that outlives the first.
TEST(SocketOptions, KeepAliveResetOnCloseAndDuplicate) {
  Listener listener;
  ASSERT_GE(listener.fd, 0);
  UniqueFd client(OpenStreamSocket());
  ASSERT_EQ(ConnectWithin(client.Get(), listener.address, Deadline::After(10000)), 0);
  UniqueFd served(::accept(listener.fd, nullptr, nullptr));
  ASSERT_TRUE(served.Valid());

  int on = 0;
  socklen_t length = sizeof on;
  ASSERT_TRUE(SetKeepAlive(client.Get()));
  ASSERT_EQ(::getsockopt(client.Get(), SOL_SOCKET, SO_KEEPALIVE, &on, &length), 0);
  EXPECT_EQ(on, 1);

  UniqueFd copy(DuplicateFd(client.Get()));
  ASSERT_TRUE(copy.Valid());
  EXPECT_NE(copy.Get(), client.Get());
  EXPECT_TRUE(::fcntl(copy.Get(), F_GETFD) & FD_CLOEXEC);
  client.Reset();
  EXPECT_TRUE(SendAll(copy.Get(), "after", 5, Deadline::After(10000)).Ok());
  char buf[8] = {};
  const RecvResult got = RecvSome(served.Get(), buf, sizeof buf, Deadline::After(10000));
  ASSERT_TRUE(got.Ok());
  EXPECT_EQ(std::string(buf, got.count), "after");

  ASSERT_TRUE(SetResetOnClose(copy.Get()));
  linger l{};
  length = sizeof l;
  ASSERT_EQ(::getsockopt(copy.Get(), SOL_SOCKET, SO_LINGER, &l, &length), 0);
  EXPECT_EQ(l.l_onoff, 1);
  EXPECT_EQ(l.l_linger, 0);
  copy.Reset();
  const RecvResult reset = RecvSome(served.Get(), buf, sizeof buf, Deadline::After(10000));
  EXPECT_EQ(reset.status, RecvStatus::kFailed);
  EXPECT_EQ(reset.error, ECONNRESET);
  EXPECT_EQ(DuplicateFd(-1), -1);
}

TEST(DatagramSocket, SendReceiveTimeOutAndShutdown) {
  DatagramSocket s;
  ASSERT_TRUE(s.Open());
  ASSERT_TRUE(s.Bind(in_addr{htonl(INADDR_LOOPBACK)}, 0));
  sockaddr_in self{};
  socklen_t length = sizeof self;
  ASSERT_EQ(::getsockname(s.Fd(), reinterpret_cast<sockaddr*>(&self), &length), 0);
  char buf[8] = {};
  EXPECT_EQ(s.ReceiveFrom(buf, sizeof buf, Deadline::After(20)).status, RecvStatus::kTimedOut);
  ASSERT_TRUE(s.SendTo(self, "datagram too long", 17));
  ASSERT_TRUE(s.SendTo(self, "", 0));
  Datagram d = s.ReceiveFrom(buf, sizeof buf, Deadline::After(10000));
  ASSERT_TRUE(d.Ok());
  EXPECT_EQ(std::string(buf, d.count), "datagram");  // the rest of a longer one is dropped
  EXPECT_EQ(d.from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(d.from.sin_port, self.sin_port);
  d = s.ReceiveFrom(buf, sizeof buf, Deadline::After(10000));
  ASSERT_TRUE(d.Ok());
  EXPECT_EQ(d.count, 0u);
  // A receive blocked in another thread ends when the socket is shut down.
  std::thread waiter([&] { d = s.ReceiveFrom(buf, sizeof buf, Deadline::After(60000)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  s.Shutdown();
  waiter.join();
  EXPECT_EQ(d.status, RecvStatus::kClosed);
  s.Close();
  EXPECT_FALSE(s.SendTo(self, "x", 1));
  EXPECT_EQ(s.ReceiveFrom(buf, sizeof buf, Deadline::After(0)).status, RecvStatus::kFailed);
}

// The bare-descriptor forms: bind, the port bound, a fixed peer and a send to it.
TEST(DatagramSocket, BareDescriptorBindConnectAndSend) {
  DatagramSocket peer;
  ASSERT_TRUE(peer.Open());
  ASSERT_TRUE(peer.Bind(in_addr{htonl(INADDR_LOOPBACK)}, 0));
  const uint16_t peerPort = LocalPort(peer.Fd());
  ASSERT_NE(peerPort, 0);
  UniqueFd fd(OpenDatagramSocket());
  ASSERT_TRUE(fd.Valid());
  EXPECT_EQ(LocalPort(fd.Get()), 0);  // not bound yet
  ASSERT_TRUE(BindIpv4(fd.Get(), in_addr{htonl(INADDR_LOOPBACK)}, 0));
  const uint16_t port = LocalPort(fd.Get());
  EXPECT_NE(port, 0);
  // A second socket on the same port only when both ask for it.
  UniqueFd other(OpenDatagramSocket());
  EXPECT_FALSE(BindIpv4(other.Get(), in_addr{htonl(INADDR_LOOPBACK)}, port));
  EXPECT_FALSE(SendDatagram(fd.Get(), "x", 1));  // no peer yet
  ASSERT_TRUE(ConnectDatagram(fd.Get(), Ipv4Address(in_addr{htonl(INADDR_LOOPBACK)}, peerPort)));
  ASSERT_TRUE(SendDatagram(fd.Get(), "report", 6));
  char buf[16] = {};
  const Datagram d = peer.ReceiveFrom(buf, sizeof buf, Deadline::After(10000));
  ASSERT_TRUE(d.Ok());
  EXPECT_EQ(std::string(buf, d.count), "report");
  EXPECT_EQ(ntohs(d.from.sin_port), port);
  EXPECT_FALSE(ConnectDatagram(-1, d.from));
  EXPECT_FALSE(SendDatagram(-1, "x", 1));
}

}  // namespace
