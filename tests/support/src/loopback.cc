/*
 * Opens the IPv4 sockets of the fake peers and wakes their polling threads through an eventfd.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace netdev_test::detail {

int BindLoopback(int type, int* port) { return BindIpv4(type, INADDR_LOOPBACK, 0, port); }

// With port 0 the system picks one, so the real number is read back with getsockname. On failure
// the descriptor is closed and *boundPort is left as it was.
int BindIpv4(int type, unsigned address, int port, int* boundPort) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 64) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *boundPort = ntohs(sa.sin_port);
  return fd;
}

void SignalEventFd(int fd) {
  // An eventfd takes an 8-byte count and stays readable until it is read, so a poll that begins
  // after the signal returns too.
  uint64_t one = 1;
  if (::write(fd, &one, sizeof one) < 0) {
    // An eventfd written once cannot be full; nothing to do.
  }
}

}  // namespace netdev_test::detail
