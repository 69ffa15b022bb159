#include "klep_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace videorecv {

namespace {

uint32_t MonotonicMs() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// poll with EINTR retried against the same deadline.
int PollFor(int fd, short events, uint32_t ms) {
  const uint32_t start = MonotonicMs();
  for (;;) {
    pollfd p{fd, events, 0};
    uint32_t spent = MonotonicMs() - start;
    int r = ::poll(&p, 1, spent >= ms ? 0 : static_cast<int>(ms - spent));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r;
    return (p.revents & (events | POLLHUP | POLLERR)) ? 1 : 0;
  }
}

}  // namespace

bool KlepSocket::Connect(const char* address, uint16_t port, uint32_t limitMs, const std::atomic<bool>* stop) {
  Close();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (!address || ::inet_pton(AF_INET, address, &to.sin_addr) != 1) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_fd = fd;
  }
  if (stop && stop->load()) {
    Close();
    return false;
  }
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (r != 0 && errno != EINPROGRESS) {
    Close();
    return false;
  }
  if (r != 0) {
    const uint32_t start = MonotonicMs();
    for (;;) {
      if (stop && stop->load()) break;
      uint32_t spent = MonotonicMs() - start;
      if (spent >= limitMs) break;
      uint32_t slice = limitMs - spent < 100 ? limitMs - spent : 100;
      if (PollFor(fd, POLLOUT, slice) > 0) break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    pollfd p{fd, POLLOUT, 0};
    if ((stop && stop->load()) || ::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT) ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      Close();
      return false;
    }
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

int KlepSocket::SendAll(const void* data, size_t length, uint32_t limitMs) {
  int fd = m_fd.load();
  if (fd < 0) return -1;
  const auto* p = static_cast<const uint8_t*>(data);
  size_t sent = 0;
  const uint32_t start = MonotonicMs();
  while (sent < length) {
    ssize_t n = ::send(fd, p + sent, length - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      uint32_t spent = MonotonicMs() - start;
      if (spent >= limitMs || PollFor(fd, POLLOUT, limitMs - spent) <= 0) return -1;
      continue;
    }
    return -1;
  }
  return static_cast<int>(sent);
}

platform::RecvResult KlepSocket::Recv(void* buffer, size_t size, const platform::Deadline& deadline) {
  return platform::RecvSome(m_fd.load(), buffer, size, deadline);
}

bool KlepSocket::Drain() {
  uint8_t scratch[256];
  for (;;) {
    platform::RecvResult r = Recv(scratch, sizeof scratch, platform::Deadline::After(0));
    if (r.status == platform::RecvStatus::kTimedOut) return true;
    if (!r.Ok()) return false;
  }
}

void KlepSocket::Shutdown() {
  std::lock_guard<std::mutex> g(m_lock);
  int fd = m_fd.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void KlepSocket::Close() {
  std::lock_guard<std::mutex> g(m_lock);
  int fd = m_fd.exchange(-1);
  if (fd >= 0) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

}  // namespace videorecv
