// The few UDP operations the StarVedia driver needs, all on the loopback interface.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace starvedia {

// 127.0.0.1:port.
sockaddr_in LoopbackAddress(uint16_t port);

// A UDP socket bound to 127.0.0.1:port (no address reuse, so two sockets never share a port),
// with the receive buffer size when nonzero; -1 on failure.
int UdpBindLoopback(uint16_t port, int receiveBuffer = 0);
// A non-blocking UDP socket connected to 127.0.0.1:port: it sends there and receives only what
// comes from there. -1 on failure.
int UdpConnectLoopback(uint16_t port);
// Waits up to timeoutMs for fd to become readable, or for wakeFd (an eventfd, or -1 for none):
// 1 readable, 0 time-out, 2 woken, -1 the wait failed.
int WaitReadableOrWoken(int fd, int wakeFd, uint32_t timeoutMs);
// The port a socket is bound to, 0 when unknown.
uint16_t LocalPort(int fd);
// True when the datagram's sender is 127.0.0.1:port.
bool FromLoopbackPort(const void* sockaddrIn, unsigned length, uint16_t port);
void CloseFd(int& fd);

}  // namespace starvedia
