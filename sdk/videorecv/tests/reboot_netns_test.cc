// PK_Reboot speaks to the fixed port 40016, so it runs inside a network namespace of its own where
// this test may listen there.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "netdev_test/klep_recorder.h"
#include "videorecv_sdk.h"

namespace {

using netdev_test::GetLe32;
using netdev_test::KlepPacket;

// Accepts one connection on 127.0.0.1:40016, reads the request and answers it.
class RebootPeer {
 public:
  explicit RebootPeer(std::string answer) : m_answer(std::move(answer)) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(40016);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(m_fd, 4), 0);
    // Started last, once the socket is listening, so a client may connect as soon as the
    // constructor returns and Serve sees every member set.
    m_thread = std::thread([this] { Serve(); });
  }
  ~RebootPeer() {
    ::shutdown(m_fd, SHUT_RDWR);
    // The shutdown above wakes a poll still waiting for a client; the join must come before the
    // close because Serve uses m_fd.
    m_thread.join();
    ::close(m_fd);
  }
  std::string request;

 private:
  void Serve() {
    pollfd p{m_fd, POLLIN, 0};
    // Gives up after 10 seconds without a client, leaving request empty.
    if (::poll(&p, 1, 10000) != 1) return;
    int c = ::accept(m_fd, nullptr, nullptr);
    if (c < 0) return;
    char buf[276];
    size_t got = 0;
    // TCP may deliver the request in pieces, so reading goes on until the buffer is full or the
    // client ends its side.
    while (got < sizeof buf) {
      ssize_t n = ::recv(c, buf + got, sizeof buf - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // Stored before the answer goes out, so a caller that has received the reply finds the request
    // filled in.
    request.assign(buf, got);
    if (!m_answer.empty()) ::send(c, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
    char drain[16];
    // Holds the connection open until the client closes it or it fails, so that closing here does
    // not cut the answer short.
    while (::recv(c, drain, sizeof drain, 0) > 0) {
    }
    ::close(c);
  }
  std::string m_answer;
  int m_fd = -1;
  std::thread m_thread;
};

TEST(RebootNetns, SendsTheCredentialsAndAcceptsTheReply) {
  std::string sent;
  {
    RebootPeer peer(KlepPacket(0xF0002));
    EXPECT_EQ(PK_Reboot("127.0.0.1", "administrator-long-name", "pw"), 1);
    // Copied out because the peer, and its request, end with this scope.
    sent = peer.request;
  }
  std::string expected = KlepPacket(0xF0001, 0, 36);
  // The name is cut to 15 characters, filling bytes 20 to 34; byte 35 stays as KlepPacket made it,
  // and the password starts at 36.
  expected.replace(20, 15, "administrator-l");
  expected.replace(36, 2, "pw");
  EXPECT_EQ(sent, expected);
}

// Each peer has its own scope so that port 40016 is released before the next bind, and nothing
// listens for the last three calls.
TEST(RebootNetns, RefusalsAndFailuresGiveZero) {
  {
    // The reply code is the accepted one, but the nonzero last argument turns it into a refusal.
    RebootPeer peer(KlepPacket(0xF0002, 0, 0, 1));
    EXPECT_EQ(PK_Reboot("127.0.0.1", "a", "b"), 0);
  }
  {
    RebootPeer peer(KlepPacket(0xF0003));
    EXPECT_EQ(PK_Reboot("127.0.0.1", "a", "b"), 0);
  }
  EXPECT_EQ(PK_Reboot("127.0.0.1", "a", "b"), 0);  // nothing listens
  EXPECT_EQ(PK_Reboot("not an address", "a", "b"), 0);
  EXPECT_EQ(PK_Reboot(nullptr, "a", "b"), 0);
}

}  // namespace
