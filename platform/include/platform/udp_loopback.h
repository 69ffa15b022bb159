// UDP on the loopback interface: what a driver needs to talk to a helper program on this machine.
#pragma once

#include <netinet/in.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/socket_io.h"

namespace platform {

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

// Sends one datagram on a connected socket; false when it could not be sent (never SIGPIPE).
bool UdpSend(int fd, const void* data, size_t size);
// Receives one datagram of at most size bytes; with wait false only one that is already there.
// -1 with errno set on failure (EAGAIN: nothing there); EINTR is retried.
ssize_t UdpReceive(int fd, void* buffer, size_t size, bool wait);
// The same on an unconnected socket; *loopbackPort receives the sender's port when it is
// 127.0.0.1, else 0.
ssize_t UdpReceiveFrom(int fd, void* buffer, size_t size, uint16_t* loopbackPort);
bool SetNonBlocking(int fd);

}  // namespace platform
