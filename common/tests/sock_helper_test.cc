// The socket functions and CSockHelper against the scripted server on loopback.
#include "common/sock_helper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/base64.h"
#include "netdev_test/scripted_tcp_server.h"
#include "platform/resolve.h"
#include "platform/socket_io.h"

namespace {

using netdev_test::ScriptedTcpServer;
using netdev_test::TcpConnection;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A port where nothing listens: one the kernel gave a listener that is gone again.
int ClosedPort() {
  ScriptedTcpServer s(nullptr);
  int port = s.Port();
  s.StopListening();
  return port;
}

SOCKET ConnectTo(int port) {
  SOCKET s = SockCreate(1, 0);
  EXPECT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(SockConnect(s, "127.0.0.1", port), 1);
  return s;
}

TEST(SockResolveHost, Cases) {
  struct Case {
    const char* host;
    const char* ip;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"HTTP://127.0.0.1", "127.0.0.1"},
      {"http://LOCALHOST", "127.0.0.1"},
      {"localhost", "127.0.0.1"},
      {"", ""},
      // A label longer than 63 characters fails in the resolver without a query being sent.
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.invalid", ""},
  };
  for (const auto& c : cases) {
    char ip[64] = "stale";
    SockResolveHost(c.host, ip);
    EXPECT_STREQ(ip, c.ip) << c.host;
  }
  char ip[64] = "stale";
  SockResolveHost(nullptr, ip);
  EXPECT_STREQ(ip, "");
  SockResolveHost("127.0.0.1", nullptr);  // nothing

  CSockHelper h;
  char host[] = "HTTP://127.0.0.1";
  h.GetHostbyName(host, ip);
  EXPECT_STREQ(host, "127.0.0.1");  // changed in place
  EXPECT_STREQ(ip, "127.0.0.1");
  h.GetHostbyName(nullptr, ip);
  h.GetHostbyName(host, nullptr);
}

// A name the resolver does not answer: the lookup gives up after its limit and leaves the address
// empty (the lookup is released only once the call has returned, so an unbounded wait would hang).
TEST(SockResolveHost, AnUnansweredLookupEndsAtItsLimit) {
  // Shared with the lookup's thread, which may still run when the test has ended.
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
  };
  auto gate = std::make_shared<Gate>();
  platform::SetNameLookupForTesting([gate](const std::string&) -> std::optional<in_addr> {
    std::unique_lock<std::mutex> g(gate->lock);
    gate->changed.wait(g, [&] { return gate->released; });
    return std::nullopt;
  });
  char ip[64] = "stale";
  const auto start = Clock::now();
  SockResolveHost("camera.example", ip);
  EXPECT_GE(MsSince(start), static_cast<long long>(kSockLookupLimitMs));
  EXPECT_STREQ(ip, "");
  {
    std::lock_guard<std::mutex> g(gate->lock);
    gate->released = true;
  }
  gate->changed.notify_all();
  platform::SetNameLookupForTesting(nullptr);
  // The dotted form needs no lookup at all.
  SockResolveHost("127.0.0.1", ip);
  EXPECT_STREQ(ip, "127.0.0.1");
}

TEST(SockCreate, TypesAndReceiveBuffer) {
  SOCKET tcp = SockCreate(1, 518400);
  ASSERT_NE(tcp, INVALID_SOCKET);
  int type = 0, buf = 0, reuse = 0;
  socklen_t len = sizeof type;
  getsockopt(tcp, SOL_SOCKET, SO_TYPE, &type, &len);
  EXPECT_EQ(type, SOCK_STREAM);
  len = sizeof buf;
  getsockopt(tcp, SOL_SOCKET, SO_RCVBUF, &buf, &len);
  EXPECT_GE(buf, 518400);
  len = sizeof reuse;
  getsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &reuse, &len);
  EXPECT_EQ(reuse, 1);
  SockClose(&tcp);
  EXPECT_EQ(tcp, INVALID_SOCKET);
  SockClose(&tcp);  // nothing

  SOCKET udp = SockCreate(2, 0);
  ASSERT_NE(udp, INVALID_SOCKET);
  len = sizeof type;
  getsockopt(udp, SOL_SOCKET, SO_TYPE, &type, &len);
  EXPECT_EQ(type, SOCK_DGRAM);
  SockClose(&udp);
  EXPECT_EQ(SockCreate(3, 0), INVALID_SOCKET);
}

TEST(SockConnect, SuccessSetsTimeoutsAndFailureCloses) {
  ScriptedTcpServer server([](TcpConnection& c) { c.WaitForDrop(); });
  SOCKET s = ConnectTo(server.Port());
  timeval tv{};
  socklen_t len = sizeof tv;
  getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
  EXPECT_EQ(tv.tv_sec, 7);
  EXPECT_EQ(fcntl(s, F_GETFL) & O_NONBLOCK, 0);  // blocking again
  EXPECT_TRUE(server.WaitForConnections(1, 5000));
  SockClose(&s);

  SOCKET refused = SockCreate(1, 0);
  EXPECT_EQ(SockConnect(refused, "127.0.0.1", ClosedPort()), -1);
  EXPECT_EQ(fcntl(refused, F_GETFD), -1);  // closed

  SOCKET kept = SockCreate(1, 0);
  EXPECT_EQ(SockTryConnect(kept, "127.0.0.1", ClosedPort()), -1);
  EXPECT_NE(fcntl(kept, F_GETFD), -1);  // left open for its owner
  SockClose(&kept);

  SOCKET noName = SockCreate(1, 0);
  EXPECT_EQ(SockConnect(noName, "", server.Port()), -1);
}

TEST(SockRecv, ReadsUntilSizeOrClose) {
  ScriptedTcpServer server(
      [](TcpConnection& c) { c.Send(c.Index() == 0 ? std::string(10, 'a') : std::string(150, 'b')); });
  SOCKET s = ConnectTo(server.Port());
  char buf[101] = {};
  char* p = buf;
  EXPECT_EQ(SockRecv(s, &p, 100, 2000), 10);  // the peer closed after 10 bytes
  SockClose(&s);
  s = ConnectTo(server.Port());
  EXPECT_EQ(SockRecv(s, &p, 100, 2000), 100);
  EXPECT_EQ(buf[99], 'b');
  EXPECT_EQ(SockRecv(s, nullptr, 100, 0), 0);
  char* none = nullptr;
  EXPECT_EQ(SockRecv(s, &none, 100, 0), 0);
  EXPECT_EQ(SockRecv(s, &p, 0, 0), 0);
  EXPECT_EQ(SockRecv(INVALID_SOCKET, &p, 10, 0), -1);
  SockClose(&s);
}

TEST(SockRecv, FirstWaitHonoursTheLimit) {
  ScriptedTcpServer server([](TcpConnection& c) { c.WaitForDrop(); });
  SOCKET s = ConnectTo(server.Port());
  char buf[8];
  char* p = buf;
  auto start = Clock::now();
  EXPECT_EQ(SockRecv(s, &p, 8, 1500), 0);
  long long ms = MsSince(start);
  EXPECT_GE(ms, 1400);
  EXPECT_LT(ms, 4000);
  timeval limit{0, 200000};
  EXPECT_EQ(SockWaitReadable(s, &limit), 0);
  SockClose(&s);
}

TEST(SockSend, ReturnsTheTotalSent) {
  const size_t big = 4 << 20;
  ScriptedTcpServer server([&](TcpConnection& c) {
    std::string got;
    if (c.Receive(c.Index() == 0 ? big : 5, &got, 10000)) c.Send(c.Index() == 0 ? "done" : got);
  });
  SOCKET s = ConnectTo(server.Port());
  std::string data(big, 'z');
  EXPECT_EQ(SockSend(s, data.data(), static_cast<unsigned>(data.size())), static_cast<int>(big));
  char buf[8] = {};
  char* p = buf;
  EXPECT_EQ(SockRecv(s, &p, 4, 5000), 4);
  EXPECT_STREQ(buf, "done");
  SockClose(&s);

  s = ConnectTo(server.Port());
  EXPECT_EQ(SockSend(s, "hello", 0), 5);  // length 0: the text's length
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(SockRecv(s, &p, 5, 5000), 5);
  EXPECT_STREQ(buf, "hello");
  SockClose(&s);
  EXPECT_EQ(SockSend(INVALID_SOCKET, "x", 1), -1);
}

TEST(SockSend, PeerGoneGivesMinusOne) {
  ScriptedTcpServer server(nullptr);  // closes every connection at once
  SOCKET s = ConnectTo(server.Port());
  std::string data(1 << 20, 'z');
  int r = 0;
  for (int i = 0; i < 50 && r != -1; ++i) r = SockSend(s, data.data(), static_cast<unsigned>(data.size()));
  EXPECT_EQ(r, -1);
  SockClose(&s);
}

// A peer that takes nothing: the send gives up once 7.1 s have passed without room for the rest,
// also on a socket without a send time-out of its own (where a blocking send would wait for ever).
TEST(SockSend, AStalledPeerEndsTheSend) {
  ScriptedTcpServer server([](TcpConnection& c) { c.WaitForDrop(); });
  SOCKET s = ConnectTo(server.Port());
  ASSERT_TRUE(platform::SetSendTimeout(s, 0));
  std::string data(64 << 20, 'z');
  const auto start = Clock::now();
  EXPECT_EQ(SockSend(s, data.data(), static_cast<unsigned>(data.size())), -1);
  EXPECT_GE(MsSince(start), 7000);
  SockClose(&s);
}

TEST(SockRecvHttpHeader, Cases) {
  struct Case {
    const char* name;
    std::string reply;
    int size;
    std::string header;
    std::string rest;  // what a later receive still reads
  } cases[] = {
      {"leading CR LF", "\r\nHTTP/1.0 200 OK\r\nA: b\r\n\r\nBODY", 256, "HTTP/1.0 200 OK\r\nA: b\r\n\r\n",
       "BODY"},
      {"LF LF", "HTTP/1.0 200 OK\nA: b\n\nBODY", 256, "HTTP/1.0 200 OK\nA: b\n\n", "BODY"},
      {"CR CR", "HTTP/1.0 200 OK\r\rBODY", 256, "HTTP/1.0 200 OK\r\r", "BODY"},
      {"fills the buffer", "HTTP/1.0 200 OK\r\n\r\n", 10, "HTTP/1.0 ", "00 OK\r\n\r\n"},
      {"peer closes early", "HTTP/1.0 200", 256, "HTTP/1.0 200", ""},
      {"only line ends", "\r\n\r\n", 256, "", ""},
  };
  for (const auto& c : cases) {
    // Sends the reply and closes, so a header without its empty line ends at the close.
    ScriptedTcpServer server([&](TcpConnection& conn) { conn.Send(c.reply); });
    SOCKET s = ConnectTo(server.Port());
    std::string buf(static_cast<size_t>(c.size), '\x7f');
    int n = SockRecvHttpHeader(&s, buf.data(), c.size);
    EXPECT_EQ(n, static_cast<int>(c.header.size())) << c.name;
    EXPECT_EQ(std::string(buf.c_str()), c.header) << c.name;
    if (!c.rest.empty()) {
      std::string rest(c.rest.size(), '\0');
      char* p = rest.data();
      EXPECT_EQ(SockRecv(s, &p, static_cast<int>(rest.size()), 2000), static_cast<int>(c.rest.size()));
      EXPECT_EQ(rest, c.rest) << c.name;
    }
    SockClose(&s);
  }
  char buf[4];
  EXPECT_EQ(SockRecvHttpHeader(nullptr, buf, 4), 0);
}

TEST(SockRecvHttpHeader, HeaderInPiecesLeavesTheBodyQueued) {
  // The empty line is split across sends: the reader must not take a byte past it.
  ScriptedTcpServer server([&](TcpConnection& conn) {
    for (const char* piece : {"\r\nHTTP/1.0 200 OK\r", "\nA: b\r\n", "\r", "\nBODY"}) {
      if (!conn.Send(piece)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  SOCKET s = ConnectTo(server.Port());
  char buf[256];
  EXPECT_EQ(SockRecvHttpHeader(&s, buf, sizeof buf), 25);
  EXPECT_STREQ(buf, "HTTP/1.0 200 OK\r\nA: b\r\n\r\n");
  std::string rest(4, '\0');
  char* p = rest.data();
  EXPECT_EQ(SockRecv(s, &p, 4, 2000), 4);
  EXPECT_EQ(rest, "BODY");
  SockClose(&s);
}

// ---- CSockHelper ----

TEST(SockHelper, RequestWithAndWithoutAuthorization) {
  std::mutex m;
  std::vector<std::string> requests;
  ScriptedTcpServer server([&](TcpConnection& c) {
    std::string req;
    if (!c.ReceiveUntil("\r\n\r\n", &req)) return;
    {
      std::lock_guard<std::mutex> g(m);
      requests.push_back(req);
    }
    c.Send("HTTP/1.0 200 OK\r\n\r\nbody");
  });
  CSockHelper h;
  char host[] = "127.0.0.1";
  ASSERT_EQ(h.Connect(host, server.Port(), "user", "pass"), 1);
  EXPECT_STREQ(h.Credentials(), "dXNlcjpwYXNz");
  EXPECT_EQ(h.SendHttpRequest("GET /a HTTP/1.0", 1), 1);
  char buf[256];
  unsigned received = 0;
  int status = 0;
  EXPECT_EQ(h.GetHttpResponse(&received, &status, buf, sizeof buf, 2000), 1);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(received, 23u);
  EXPECT_STREQ(buf, "HTTP/1.0 200 OK\r\n\r\nbody");

  // The next Connect closes the old connection first; NULL credentials keep the old ones.
  ASSERT_EQ(h.Connect(host, server.Port(), nullptr, nullptr), 1);
  EXPECT_STREQ(h.Credentials(), "dXNlcjpwYXNz");
  // A request past the old 1024-byte buffer is sent in full.
  std::string longRequest = "GET /" + std::string(3000, 'q') + " HTTP/1.0\r\nX-A: b";
  EXPECT_EQ(h.SendHttpRequest(longRequest.c_str(), 0), 1);
  EXPECT_EQ(h.GetHttpResponse(&received, &status, buf, sizeof buf, 2000), 1);
  ASSERT_TRUE(server.WaitForConnections(2, 5000));
  std::lock_guard<std::mutex> g(m);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "GET /a HTTP/1.0\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n");
  EXPECT_EQ(requests[1], longRequest + "\r\n\r\n");
}

TEST(SockHelper, LongCredentialsAreKeptWhole) {
  ScriptedTcpServer server([](TcpConnection& c) { c.WaitForDrop(); });
  CSockHelper h;
  char host[] = "127.0.0.1";
  const std::string user(50, 'u'), password(70, 'p');
  ASSERT_EQ(h.Connect(host, server.Port(), user.c_str(), password.c_str()), 1);
  EXPECT_EQ(std::string(h.Credentials()), Base64Credentials(user.c_str(), password.c_str()));
  EXPECT_EQ(std::strlen(h.Credentials()), Base64EncodedLength(121));
}

TEST(SockHelper, StatusTable) {
  struct Case {
    const char* name;
    std::string reply;
    unsigned size;
    int status;
    int result;
    std::string text;
  } cases[] = {
      {"200", "HTTP/1.0 200 OK\r\n\r\nok", 256, 200, 1, "HTTP/1.0 200 OK\r\n\r\nok"},
      {"401", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n", 256, 401, 0,
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n"},
      {"404 with 200 in the body", "HTTP/1.0 404 Not Found\r\n\r\nsee 200 here", 256, 404, 0,
       "HTTP/1.0 404 Not Found\r\n\r\nsee 200 here"},
      {"no status line", "garbage 200 reply", 256, 0, 0, "garbage 200 reply"},
      {"empty reply", "", 256, 0, 0, ""},
      {"full buffer", "HTTP/1.0 200 OK\r\n\r\n0123456789", 16, 200, 1, "HTTP/1.0 200 OK"},
  };
  for (const auto& c : cases) {
    ScriptedTcpServer server(netdev_test::AnswerHttpOnce(c.reply));
    CSockHelper h;
    char host[] = "127.0.0.1";
    ASSERT_EQ(h.Connect(host, server.Port(), "u", "p"), 1);
    ASSERT_EQ(h.SendHttpRequest("GET / HTTP/1.0", 0), 1);
    std::string buf(c.size, '\x7f');
    unsigned received = 99;
    int status = 99;
    EXPECT_EQ(h.GetHttpResponse(&received, &status, buf.data(), c.size, 2000), c.result) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(received, std::min<unsigned>(static_cast<unsigned>(c.reply.size()), c.size)) << c.name;
    EXPECT_EQ(std::string(buf.c_str()), c.text) << c.name;
  }
}

TEST(SockHelper, NotConnectedAndTimeouts) {
  CSockHelper h;
  unsigned received = 7;
  int status = 7;
  char buf[16];
  EXPECT_EQ(h.GetHttpResponse(&received, &status, buf, sizeof buf, 100), 0);
  EXPECT_EQ(received, 7u);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(h.SendHttpRequest("GET / HTTP/1.0", 0), 0);
  EXPECT_EQ(h.SetRecvTimeout(100), -1);
  EXPECT_EQ(h.SetSendTimeout(100), -1);
  EXPECT_EQ(h.CloseSocket(), -1);
  char host[] = "127.0.0.1";
  EXPECT_EQ(h.Connect(host, ClosedPort(), "u", "p"), 0);
  EXPECT_EQ(h.IsConnected(), 0);
  EXPECT_EQ(h.Socket(), INVALID_SOCKET);

  ScriptedTcpServer server([](TcpConnection& c) { c.WaitForDrop(); });
  ASSERT_EQ(h.Connect(host, server.Port(), nullptr, nullptr), 1);
  EXPECT_EQ(h.SetRecvTimeout(300), 0);
  EXPECT_EQ(h.SetSendTimeout(0), 0);
  timeval limit{0, 100000};
  EXPECT_EQ(h.WaitForRead(&limit), 0);
  // A silent server: the wait ends the read with nothing received.
  auto start = Clock::now();
  EXPECT_EQ(h.GetHttpResponse(&received, &status, buf, sizeof buf, 300), 0);
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(status, 0);
  EXPECT_GE(MsSince(start), 250);
  EXPECT_EQ(h.CloseSocket(), 0);
  EXPECT_EQ(h.IsConnected(), 0);
}

TEST(SockHelper, AbortWakesABlockedRead) {
  ScriptedTcpServer server([](TcpConnection& c) { c.WaitForDrop(); });
  CSockHelper h;
  char host[] = "127.0.0.1";
  ASSERT_EQ(h.Connect(host, server.Port(), nullptr, nullptr), 1);
  std::thread reader([&] {
    char buf[16];
    unsigned received = 0;
    int status = 0;
    h.GetHttpResponse(&received, &status, buf, sizeof buf, 0);
  });
  ASSERT_TRUE(server.WaitForConnections(1, 5000));
  auto start = Clock::now();
  h.Abort();
  reader.join();
  EXPECT_LT(MsSince(start), 3000);
  EXPECT_NE(h.Socket(), INVALID_SOCKET);  // shut down, not closed: the owner closes it
  h.CloseSocket();
}

// A camera that answers its status line and then one byte every 20 ms for ever: every wait is
// short, so only a limit on the whole reply ends the read (before, a 256-byte buffer took 5 s).
void Trickle(TcpConnection& c) {
  if (!c.Send("HTTP/1.0 200 OK\r\n")) return;
  while (!c.Dropped() && c.Send("x")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(SockHelper, TheTimeOutBoundsTheWholeReply) {
  ScriptedTcpServer server(Trickle);
  CSockHelper h;
  char host[] = "127.0.0.1";
  ASSERT_EQ(h.Connect(host, server.Port(), nullptr, nullptr), 1);
  char buf[256];
  unsigned received = 0;
  int status = 0;
  const auto start = Clock::now();
  EXPECT_EQ(h.GetHttpResponse(&received, &status, buf, sizeof buf, 300), 1);
  const long long ms = MsSince(start);
  EXPECT_GE(ms, 250);
  EXPECT_LT(ms, 3000) << "the limit was restarted by the trickled bytes";
  EXPECT_EQ(status, 200);
  EXPECT_GT(received, 17u);
  EXPECT_LT(received, sizeof buf - 1);
}

TEST(SockRecv, TheLimitBoundsTheWholeReceive) {
  ScriptedTcpServer server(Trickle);
  SOCKET s = ConnectTo(server.Port());
  char buf[257] = {};
  char* p = buf;
  const auto start = Clock::now();
  const int n = SockRecv(s, &p, 256, 300);
  EXPECT_LT(MsSince(start), 3000);
  EXPECT_GT(n, 17);
  EXPECT_LT(n, 256);
  EXPECT_EQ(std::string(buf, 17), "HTTP/1.0 200 OK\r\n");
  SockClose(&s);
}

// The socket set of a device: a shutdown from another thread ends a read in progress at once,
// the half-read reply is no answer, a connect while the set is shut never reaches the peer, and
// a reset set works again.
TEST(SockHelper, SocketSetShutsDownTheExchange) {
  // The shutdown waits for trickled bytes rather than for a fixed time, so that on a loaded
  // machine the read is still known to be half done when it is cut.
  std::atomic<int> sent{0};
  ScriptedTcpServer server([&sent](TcpConnection& c) {
    if (!c.Send("HTTP/1.0 200 OK\r\n")) return;
    while (!c.Dropped() && c.Send("x")) {
      ++sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  platform::SocketSet sockets;
  CSockHelper h(&sockets);
  char host[] = "127.0.0.1";
  ASSERT_EQ(h.Connect(host, server.Port(), nullptr, nullptr), 1);
  std::atomic<bool> reading{false};
  std::thread stopper([&] {
    while (!reading || sent < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sockets.ShutdownAll();
  });
  char buf[256];
  unsigned received = 0;
  int status = 0;
  reading = true;
  const auto start = Clock::now();
  EXPECT_EQ(h.GetHttpResponse(&received, &status, buf, sizeof buf, 20000), 0);
  EXPECT_LT(MsSince(start), 5000);
  stopper.join();
  EXPECT_GT(received, 0u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(h.CloseSocket(), 0);

  EXPECT_EQ(h.Connect(host, server.Port(), nullptr, nullptr), 0);
  EXPECT_EQ(h.Socket(), INVALID_SOCKET);
  EXPECT_EQ(server.ConnectionCount(), 1);
  sockets.Reset();
  ASSERT_EQ(h.Connect(host, server.Port(), nullptr, nullptr), 1);
  EXPECT_EQ(h.GetHttpResponse(&received, &status, buf, sizeof buf, 1000), 1);
  EXPECT_EQ(status, 200);
}

// A socket leaves the set when its helper closes it: a later ShutdownAll does not touch the
// number, which the system may have given to another descriptor.
TEST(SockHelper, ClosedSocketLeavesTheSet) {
  ScriptedTcpServer server([](TcpConnection& c) { c.WaitForDrop(); });
  platform::SocketSet sockets;
  char host[] = "127.0.0.1";
  // Made first, so that neither end takes the number the helper frees.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  SOCKET number;
  {
    CSockHelper h(&sockets);
    ASSERT_EQ(h.Connect(host, server.Port(), nullptr, nullptr), 1);
    number = h.Socket();
  }
  ASSERT_TRUE(server.WaitForConnections(1, 5000));
  // Another descriptor under the same number, as the system would hand it out.
  ASSERT_EQ(::dup2(pair[0], number), number);
  ::close(pair[0]);
  sockets.ShutdownAll();
  timeval limit{0, 200000};
  EXPECT_EQ(SockWaitReadable(pair[1], &limit), 0) << "a closed helper's number was shut down";
  ::close(number);
  ::close(pair[1]);
}

}  // namespace
