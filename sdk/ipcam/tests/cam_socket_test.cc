// The socket primitives against the scripted server on loopback.
#include "cam_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "netdev_test/refused_port.h"
#include "netdev_test/scripted_tcp_server.h"
#include "sdk_settings.h"

namespace {

using netdev_test::ScriptedTcpServer;
using netdev_test::TcpConnection;

// A failed connect is noted with EXPECT because ASSERT cannot be used in a function that returns a
// value; the caller goes on with the socket as it is.
SOCKET Connect(const ScriptedTcpServer& server) {
  SOCKET s = INVALID_SOCKET;
  EXPECT_TRUE(OpenTcp(&s, "127.0.0.1", server.Port()));
  return s;
}

TEST(CamSocket, PollRounds) {
  EXPECT_EQ(PollRounds(0), 1);
  EXPECT_EQ(PollRounds(99), 1);
  EXPECT_EQ(PollRounds(100), 2);  // a 100 ms budget allows two waits
  // One wait per full 100 ms and one more: 7000 / 100 + 1 = 71. So even a budget of 0 looks at the
  // socket once.
  EXPECT_EQ(PollRounds(7000), 71);
}

TEST(CamSocket, OpenAndClose) {
  // Any value other than INVALID_SOCKET will do: it shows that a failed open overwrites the
  // variable.
  SOCKET s = 12345;
  EXPECT_FALSE(OpenTcp(&s, "127.0.0.1", netdev_test::RefusingLoopbackPort()));
  EXPECT_EQ(s, INVALID_SOCKET);
  EXPECT_FALSE(OpenTcp(&s, "not-dotted", 80));
  EXPECT_FALSE(OpenTcp(nullptr, "127.0.0.1", 80));
  ScriptedTcpServer server(netdev_test::SendThenHold(""));
  s = Connect(server);
  EXPECT_NE(s, INVALID_SOCKET);
  // The close also resets the caller's variable. A second close then finds nothing to do, instead
  // of closing a descriptor number that may have been reused since.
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
    // Asking for nothing gives 0, the same value as a time-out, so a caller that may ask for 0
    // bytes must tell the two apart itself.
    EXPECT_EQ(RecvExact(s, buf, 0, 5000), 0);
    EXPECT_EQ(RecvExact(s, buf, 4, 200), 0);  // time-out
    CloseTcp(&s);
  }
  {
    ScriptedTcpServer server([](TcpConnection& c) { c.Send("abc"); });  // then closes
    SOCKET s = Connect(server);
    char buf[10];
    // A close after part of the bytes gives the short count, 3, and only the next call reports the
    // end with -1.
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
    // Unlike a close, a time-out gives 0 even though two bytes had come, so the result does not
    // tell how much arrived.
    EXPECT_EQ(RecvExact(s, buf, 5, 200), 0);  // time-out after part of it
    CloseTcp(&s);
  }
}

TEST(CamSocket, HeaderReaderLeavesTheBodyInTheSocket) {
  ScriptedTcpServer server([](TcpConnection& c) {
    // The cut falls inside the line ends that close the header, so the end must be recognised
    // across two receives.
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
  // These four bytes can only be read here if the header reader took nothing past the empty line.
  EXPECT_EQ(RecvExact(s, body, 4, 5000), 4);
  EXPECT_EQ(std::string(body, 4), "BODY");
  CloseTcp(&s);
}

TEST(CamSocket, HeaderReaderBounds) {
  ScriptedTcpServer server(netdev_test::SendThenHold("a\n\nrest and more"));
  SOCKET s = Connect(server);
  // The 16 bytes sent split into "a\n\n" (3), "rest and" (8) and " more" (5). A full buffer holds
  // neither a header end nor a terminator, so its result must not be used as a C string.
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
  // May give from 1 to 5 bytes, depending on how the data arrives, so the next read asks for the
  // rest. When all five came, that read asks for 0 and gets 0.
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
  // Starts at a value other than the expected -1, so the check proves that the read returned it.
  std::atomic<int> result{1};
  std::thread reader([&] {
    // Set up inside the thread because the flag applies to the thread that creates the scope.
    ScopedSocketCancel scope(&cancel);
    char buf[4];
    result = RecvExact(s, buf, 4, 0);  // 0: no time limit
  });
  // Lets the reader get into its wait first, so the flag ends a wait under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  cancel = true;
  reader.join();
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(SocketWaitCancelled());  // only the reader's thread saw the flag
  CloseTcp(&s);
}

// A listener whose queue is full: a further connect's handshake is dropped, so its wait lasts.
struct FullListener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  // Binding to port 0 lets the system choose a port, and getsockname writes it into address for
  // the connect and for Port. With a backlog of 0 Linux queues one connection; filler takes that
  // place and is never accepted.
  FullListener() {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_EQ(::listen(fd, 0), 0);
    EXPECT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~FullListener() {
    ::close(filler);
    ::close(fd);
  }
  int Port() const { return ntohs(address.sin_port); }
};

// The connect of a teardown: the flag ends the wait for a handshake that does not come, however
// long the send time-out allows it.
TEST(CamSocket, CancelEndsAConnectThatHangs) {
  FullListener listener;
  const SdkSettingsValues saved = CurrentSdkSettings();
  SdkSettingsValues values = saved;
  // Ten minutes, so a quick end of the connect can only come from the flag.
  values.sendTimeoutMs = 600000;
  SetCurrentSdkSettings(values);
  std::atomic<bool> cancel{false};
  std::atomic<bool> opened{true};
  std::thread opener([&] {
    ScopedSocketCancel scope(&cancel);
    SOCKET s = INVALID_SOCKET;
    opened = OpenTcp(&s, "127.0.0.1", listener.Port());
    EXPECT_EQ(s, INVALID_SOCKET);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cancel = true;
  opener.join();
  EXPECT_FALSE(opened);
  // Put back only after the join, while no thread is connecting under the changed settings.
  SetCurrentSdkSettings(saved);
}

// Without a teardown the rounds run out: the connect fails once the send time-out has passed.
TEST(CamSocket, AConnectThatHangsEndsWithTheSendTimeOut) {
  FullListener listener;
  const SdkSettingsValues saved = CurrentSdkSettings();
  SdkSettingsValues values = saved;
  values.sendTimeoutMs = 500;
  SetCurrentSdkSettings(values);
  SOCKET s = INVALID_SOCKET;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(OpenTcp(&s, "127.0.0.1", listener.Port()));
  // Only the lower bound is checked, since a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(s, INVALID_SOCKET);
  SetCurrentSdkSettings(saved);
}

TEST(CamSocket, HeaderEnd) {
  // The result is the offset just past the empty line, here 1 + 4 = 5. The earliest end counts, in
  // either form, and 0 means there is none.
  EXPECT_EQ(HeaderEnd("a\r\n\r\nb"), 5u);
  EXPECT_EQ(HeaderEnd("a\n\nb\r\n\r\n"), 3u);
  EXPECT_EQ(HeaderEnd("a\r\nb"), 0u);
  EXPECT_EQ(HeaderEnd(""), 0u);
}

}  // namespace
