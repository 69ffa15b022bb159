/*
 * Small wrappers for UDP sockets that talk over the IPv4 loopback address. One side binds a port
 * and the other connects to it, after which the send and receive helpers move single datagrams and
 * retry calls interrupted by a signal. Ports are in host byte order for callers and are swapped
 * here. The open functions return a descriptor the caller owns, or -1.
 */
#include "platform/udp_loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"

namespace platform {

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int UdpBindLoopback(uint16_t port, int receiveBuffer) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The buffer size is a wish: if the kernel refuses it, the socket is used with its default.
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a = LoopbackAddress(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connecting a UDP socket sends nothing. It fixes the peer, so UdpSend needs no address and
// datagrams from other senders are not delivered. This socket is non-blocking, unlike the bound
// one.
int UdpConnectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a = LoopbackAddress(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Returns 1 for fd, 2 for wakeFd, 0 on timeout and -1 on failure. A negative wakeFd leaves fd as
// the only one watched.
int WaitReadableOrWoken(int fd, int wakeFd, uint32_t timeoutMs) {
  const int fds[2] = {fd, wakeFd};
  int index = 0;
  switch (platform::WaitAnyReadable(fds, wakeFd >= 0 ? 2 : 1, timeoutMs, &index)) {
    case platform::WaitResult::Ready: return index == 0 ? 1 : 2;
    case platform::WaitResult::TimedOut: return 0;
    default: return -1;
  }
}

bool FromLoopbackPort(const void* from, unsigned length, uint16_t port) {
  if (length < sizeof(sockaddr_in)) return false;
  const auto* a = static_cast<const sockaddr_in*>(from);
  return a->sin_family == AF_INET && a->sin_addr.s_addr == htonl(INADDR_LOOPBACK) && a->sin_port == htons(port);
}

// Tells which port the kernel chose after a bind to port 0. A return of 0 means failure.
uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET) return 0;
  return ntohs(a.sin_port);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool UdpSend(int fd, const void* data, size_t size) {
  ssize_t n;
  do n = ::send(fd, data, size, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n >= 0;
}

// A result of 0 is an empty datagram, not the end of a stream. Without wait, an empty queue gives
// -1 with EAGAIN.
ssize_t UdpReceive(int fd, void* buffer, size_t size, bool wait) {
  ssize_t n;
  do n = ::recv(fd, buffer, size, wait ? 0 : MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t UdpReceiveFrom(int fd, void* buffer, size_t size, uint16_t* loopbackPort) {
  sockaddr_in from{};
  socklen_t length = sizeof from;
  ssize_t n;
  do n = ::recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &length);
  while (n < 0 && errno == EINTR);
  // Port 0 marks a failed receive or a sender outside loopback.
  if (loopbackPort) {
    const bool loopback = n >= 0 && length >= sizeof from && from.sin_family == AF_INET &&
                          from.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    *loopbackPort = loopback ? ntohs(from.sin_port) : 0;
  }
  return n;
}

bool SetNonBlocking(int fd) {
  // The existing flags are read first so that adding O_NONBLOCK does not clear them.
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace platform
