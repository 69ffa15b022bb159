// A loopback port where every connect is refused, held for the object's life.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace netdev_test {

// A TCP socket bound to 127.0.0.1 on a free port and never listening: the kernel answers each SYN
// with a reset, and while the socket stays bound no other program can take the port. (A port read
// from a server that has since closed can be bound by anyone in between.) Port() is 0 when no
// port could be bound.
class RefusedPort {
 public:
  RefusedPort() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      m_port = ntohs(a.sin_port);
  }
  ~RefusedPort() {
    if (m_fd >= 0) ::close(m_fd);
  }
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;

  int Port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

}  // namespace netdev_test
