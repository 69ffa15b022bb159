// A loopback port where every connect is refused, held by the test program for its whole life.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace netdev_test {

// A port of 127.0.0.1 bound by this process and never listening: the kernel answers each SYN with
// a reset, and no other program can take the port, even when a client connects after the fake that
// named it is gone (a port read from a server that has since closed can be bound by anyone in
// between). The same port for the whole process; 0 when no port could be bound.
inline int RefusingLoopbackPort() {
  static const int port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(fd);
      return 0;
    }
    return static_cast<int>(ntohs(a.sin_port));  // the socket stays open until the process ends
  }();
  return port;
}

}  // namespace netdev_test
