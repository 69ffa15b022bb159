/*
 * Wraps two kinds of Linux descriptor: an eventfd used as a signal counter, and a Unix socket that
 * keeps message boundaries. The waits first poll through WaitReadable with a timeout and only then
 * read without blocking, so a wake-up that another reader took ends as an unsuccessful result and
 * not as a hang. Reads and writes interrupted by a signal are repeated, and failures come back as
 * return values.
 */
#include "platform/ipc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool EventFd::Create() {
  m_fd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return m_fd.Valid();
}

bool EventFd::Attach(int fd) {
  m_fd.Reset(fd);
  if (fd < 0) return false;
  // Reads must never block: a waiter that lost the race to another reader only finds it empty.
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void EventFd::Signal() {
  uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(m_fd.Get(), &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

// A read of a descriptor from Create takes the whole counter and resets it, so signals merge:
// after three calls of Signal one Consume reads 3 and returns true, and the next returns false.
bool EventFd::Consume() {
  uint64_t count = 0;
  ssize_t n;
  do {
    n = ::read(m_fd.Get(), &count, sizeof count);
  } while (n < 0 && errno == EINTR);
  return n == sizeof count && count > 0;
}

bool EventFd::Wait(uint32_t timeoutMs) {
  if (!m_fd.Valid()) return false;
  return WaitReadable(m_fd.Get(), timeoutMs) == WaitResult::Ready && Consume();
}

bool SeqPacket::Pair(SeqPacket* a, SeqPacket* b) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return false;
  a->m_fd.Reset(sv[0]);
  b->m_fd.Reset(sv[1]);
  return true;
}

bool SeqPacket::Attach(int fd) {
  m_fd.Reset(fd);
  int type = 0;
  socklen_t len = sizeof type;
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET) {
    m_fd.Reset();
    return false;
  }
  return true;
}

bool SeqPacket::Send(const void* head, size_t headLength, const void* payload, size_t payloadLength) {
  iovec iov[2] = {{const_cast<void*>(head), headLength}, {const_cast<void*>(payload), payloadLength}};
  msghdr msg{};
  msg.msg_iov = iov;
  // Without a payload the second entry is left out, so payload may then be null.
  msg.msg_iovlen = payloadLength ? 2 : 1;
  ssize_t n;
  do {
    n = ::sendmsg(m_fd.Get(), &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(headLength + payloadLength);
}

SeqPacket::Received SeqPacket::Receive(void* buffer, size_t size, uint32_t timeoutMs) {
  if (!m_fd.Valid()) return {Status::Failed, 0};
  switch (WaitReadable(m_fd.Get(), timeoutMs)) {
    case WaitResult::TimedOut: return {Status::TimedOut, 0};
    case WaitResult::Failed: return {Status::Failed, 0};
    case WaitResult::Ready: break;
  }
  ssize_t n;
  do {
    // MSG_TRUNC makes recv report the whole message's length even when it was cut.
    n = ::recv(m_fd.Get(), buffer, size, MSG_TRUNC | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return {Status::Closed, 0};
  if (n < 0) {
    // Another reader took the message after the poll, so this can come back before timeoutMs has
    // passed.
    if (errno == EAGAIN) return {Status::TimedOut, 0};
    return {errno == ECONNRESET ? Status::Closed : Status::Failed, 0};
  }
  // The length can exceed size: a 40-byte message read into 16 bytes gives Ok with 40, so the
  // caller has to compare the two.
  return {Status::Ok, static_cast<size_t>(n)};
}

void SeqPacket::Shutdown() {
  if (m_fd.Valid()) ::shutdown(m_fd.Get(), SHUT_RDWR);
}

bool SeqPacket::PeerClosed() const {
  if (!m_fd.Valid()) return true;
  // No events are requested because poll reports hang-up and errors regardless; unread data alone
  // does not count.
  pollfd p{m_fd.Get(), 0, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

}  // namespace platform
