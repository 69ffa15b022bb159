/*
 * Opens, uses and closes one non-blocking TCP connection, with a deadline on its waits. Connect
 * stores the descriptor in m_fd before it starts waiting, so Shutdown on another thread can reach
 * the attempt. m_lock keeps Shutdown from overlapping the swap and close in Close.
 */
#include "klep_socket.h"

#include <unistd.h>

#include <cerrno>

#include "platform/datagram.h"
#include "platform/socket_io.h"
#include "platform/udp_loopback.h"

namespace videorecv {

bool KlepSocket::Connect(const char* address, uint16_t port, uint32_t limitMs, const std::atomic<bool>* stop) {
  Close();
  sockaddr_in to{};
  if (!platform::Ipv4Address(address, port, &to)) return false;
  int fd = platform::OpenStreamSocket();
  if (fd < 0) return false;
  platform::SetNonBlocking(fd);
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_fd = fd;
  }
  auto stopped = [stop] { return stop && stop->load(); };
  if (stopped()) {
    Close();
    return false;
  }
  // The connect waits in slices of 100 ms, so a stop is seen soon.
  const auto deadline = platform::Deadline::After(limitMs);
  int error = 0;
  // Min keeps the last slice inside the limit: with limitMs 250 the slices end at about 100, 200
  // and 250 ms.
  do error = platform::ConnectWithin(fd, to, platform::Deadline::After(100).Min(deadline));
  while (error == ETIMEDOUT && !stopped() && !deadline.Passed());
  if (error != 0 || stopped()) {
    Close();
    return false;
  }
  platform::SetNoDelay(fd);
  return true;
}

int KlepSocket::SendAll(const void* data, size_t length, uint32_t limitMs) {
  int fd = m_fd.load();
  if (fd < 0) return -1;
  const platform::SendResult r = platform::SendAll(fd, data, length, platform::Deadline::After(limitMs));
  return r.Ok() ? static_cast<int>(r.count) : -1;
}

platform::RecvResult KlepSocket::Recv(void* buffer, size_t size, const platform::Deadline& deadline) {
  return platform::RecvSome(m_fd.load(), buffer, size, deadline);
}

bool KlepSocket::Drain() {
  uint8_t scratch[256];
  for (;;) {
    // A deadline of 0 takes only what has already arrived, so a timeout here means the connection
    // is empty.
    platform::RecvResult r = Recv(scratch, sizeof scratch, platform::Deadline::After(0));
    if (r.status == platform::RecvStatus::kTimedOut) return true;
    if (!r.Ok()) return false;
  }
}

void KlepSocket::Shutdown() {
  std::lock_guard<std::mutex> g(m_lock);
  platform::ShutdownSocket(m_fd.load());
}

void KlepSocket::Close() {
  std::lock_guard<std::mutex> g(m_lock);
  // The exchange leaves -1 behind, so a second Close, such as the destructor's, does nothing.
  int fd = m_fd.exchange(-1);
  if (fd >= 0) {
    platform::ShutdownSocket(fd);
    ::close(fd);
  }
}

}  // namespace videorecv
