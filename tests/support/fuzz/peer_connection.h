// For fuzz targets of readers that take a socket: a connection whose peer sent the input and
// closed its side, so every read ends at the input's end without waiting.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace netdev::fuzz {

// The reading end of a stream socket pair that holds `bytes` (up to 256 KiB) and then the end of
// the stream; -1 when no pair can be made. The caller closes it.
inline int PeerSent(const uint8_t* bytes, size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
  int sndbuf = 1 << 18;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fds[0], bytes + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::close(fds[0]);
  return fds[1];
}

}  // namespace netdev::fuzz
