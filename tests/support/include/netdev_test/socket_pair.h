// A connected pair of local stream sockets: a reader under test takes one end, the test writes the
// other and ends the stream when it likes.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace netdev_test {

struct SocketPair {
  int fds[2] = {-1, -1};  // fds[0] is the reader's end, fds[1] the test's
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  void Send(const std::string& s) {
    ASSERT_EQ(::send(fds[1], s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
  }
  // The reader sees the end of the stream once it has read what was sent.
  void CloseWriter() { ::shutdown(fds[1], SHUT_WR); }
};

}  // namespace netdev_test
