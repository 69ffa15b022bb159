// The socket primitives against the scripted server on loopback.
#include "cam_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "netdev_test/scripted_tcp_server.h"

namespace {

using netdev_test::ScriptedTcpServer;
using netdev_test::TcpConnection;

int ClosedPort() {
  ScriptedTcpServer s(nullptr);
  const int port = s.Port();
  s.StopListening();
  return port;
}

SOCKET Connect(const ScriptedTcpServer& server) {
  SOCKET s = INVALID_SOCKET;
  EXPECT_TRUE(OpenTcp(&s, "127.0.0.1", server.Port()));
  return s;
}

TEST(CamSocket, PollRounds) {
  EXPECT_EQ(PollRounds(0), 1);
  EXPECT_EQ(PollRounds(99), 1);
  EXPECT_EQ(PollRounds(100), 2);  // a 100 ms budget allows two waits
  EXPECT_EQ(PollRounds(7000), 71);
}

TEST(CamSocket, OpenAndClose) {
  SOCKET s = 12345;
  EXPECT_FALSE(OpenTcp(&s, "127.0.0.1", ClosedPort()));
  EXPECT_EQ(s, INVALID_SOCKET);
  EXPECT_FALSE(OpenTcp(&s, "not-dotted", 80));
  EXPECT_FALSE(OpenTcp(nullptr, "127.0.0.1", 80));
  ScriptedTcpServer server(netdev_test::SendThenHold(""));
  s = Connect(server);
  EXPECT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(CloseTcp(&s), 0);
  EXPECT_EQ(s, INVALID_SOCKET);
  EXPECT_EQ(CloseTcp(&s), 0);  // already closed
  EXPECT_EQ(CloseTcp(nullptr), -1);
}

TEST(CamSocket, RecvExactOutcomes) {
  {
    ScriptedTcpServer server(netdev_test::SendThenHold("0123456789"));
    SOCKET s = Connect(server);
    char buf[10];
    EXPECT_EQ(RecvExact(s, buf, 10, 5000), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(RecvExact(s, buf, 0, 5000), 0);
    EXPECT_EQ(RecvExact(s, buf, 4, 200), 0);  // time-out
    CloseTcp(&s);
  }
  {
    ScriptedTcpServer server([](TcpConnection& c) { c.Send("abc"); });  // then closes
    SOCKET s = Connect(server);
    char buf[10];
    EXPECT_EQ(RecvExact(s, buf, 10, 5000), 3);
    EXPECT_EQ(RecvExact(s, buf, 10, 5000), -1);  // closed before any byte
    CloseTcp(&s);
  }
  {
    ScriptedTcpServer server([](TcpConnection& c) {
      c.Send("ab");
      c.WaitForDrop();
    });
    SOCKET s = Connect(server);
    char buf[10];
    EXPECT_EQ(RecvExact(s, buf, 5, 200), 0);  // time-out after part of it
    CloseTcp(&s);
  }
}

TEST(CamSocket, HeaderReaderLeavesTheBodyInTheSocket) {
  ScriptedTcpServer server([](TcpConnection& c) {
    c.Send("HTTP/1.0 200 OK\r\nX: y\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.Send("\n\r\nBODY");
    c.WaitForDrop();
  });
  SOCKET s = Connect(server);
  char header[256];
  const int n = RecvHeader(s, header, sizeof header, 5000);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(header, n), "HTTP/1.0 200 OK\r\nX: y\r\n\r\n");
  char body[4];
  EXPECT_EQ(RecvExact(s, body, 4, 5000), 4);
  EXPECT_EQ(std::string(body, 4), "BODY");
  CloseTcp(&s);
}

TEST(CamSocket, HeaderReaderBounds) {
  ScriptedTcpServer server(netdev_test::SendThenHold("a\n\nrest and more"));
  SOCKET s = Connect(server);
  char small[8];
  EXPECT_EQ(RecvHeader(s, small, sizeof small, 5000), 3);  // "\n\n" ends it
  EXPECT_EQ(RecvHeader(s, small, sizeof small, 5000), 8);  // the buffer ends it
  EXPECT_EQ(RecvHeader(s, small, sizeof small, 200), 0);   // " more" never ends: time-out
  CloseTcp(&s);
}

TEST(CamSocket, SendSomeAndSkip) {
  ScriptedTcpServer server([](TcpConnection& c) {
    std::string got;
    if (c.Receive(5, &got)) c.Send(got + "0123456789tail");
    c.WaitForDrop();
  });
  SOCKET s = Connect(server);
  EXPECT_EQ(SendAll(s, "hello", 5, 1000), 5);
  char buf[5];
  const int some = RecvSome(s, buf, 5, 5000);
  ASSERT_GT(some, 0);
  EXPECT_EQ(SkipBytes(s, 0, 1000), 0);
  EXPECT_EQ(RecvExact(s, buf, 5 - some, 5000), 5 - some);  // the rest of "hello"
  EXPECT_EQ(SkipBytes(s, 10, 5000), 10);
  EXPECT_EQ(RecvExact(s, buf, 4, 5000), 4);
  EXPECT_EQ(std::string(buf, 4), "tail");
  EXPECT_EQ(RecvSome(s, buf, 4, 100), 0);  // nothing more: time-out
  CloseTcp(&s);
  EXPECT_EQ(SendAll(INVALID_SOCKET, "x", 1, 100), -1);
}

TEST(CamSocket, CancelEndsAnUnlimitedWait) {
  ScriptedTcpServer server(netdev_test::SendThenHold(""));
  SOCKET s = Connect(server);
  std::atomic<bool> cancel{false};
  std::atomic<int> result{1};
  std::thread reader([&] {
    ScopedSocketCancel scope(&cancel);
    char buf[4];
    result = RecvExact(s, buf, 4, 0);  // 0: no time limit
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  cancel = true;
  reader.join();
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(SocketWaitCancelled());  // only the reader's thread saw the flag
  CloseTcp(&s);
}

TEST(CamSocket, HeaderEnd) {
  EXPECT_EQ(HeaderEnd("a\r\n\r\nb"), 5u);
  EXPECT_EQ(HeaderEnd("a\n\nb\r\n\r\n"), 3u);
  EXPECT_EQ(HeaderEnd("a\r\nb"), 0u);
  EXPECT_EQ(HeaderEnd(""), 0u);
}

}  // namespace
