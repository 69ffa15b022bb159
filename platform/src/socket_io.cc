/*
 * Bounds socket receives, sends and connects by a Deadline. WaitForEvents polls for readiness, and
 * the transfer calls then use MSG_DONTWAIT, so a socket left in blocking mode does not hold them
 * past it. ConnectWithin instead makes the socket non-blocking for the attempt and restores its
 * flags afterwards. Transfers report a status with a byte count and errno value, connects a bare
 * errno value.
 */
#include "platform/socket_io.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {
namespace {

// poll takes a signed int in which a negative value waits for ever, so long waits are clamped:
// 3000000000 ms becomes 2147483647, and WaitForEvents polls again if the deadline has not passed.
int PollWaitMs(const Deadline& deadline) {
  const uint32_t left = deadline.RemainingMs();
  return left == kInfinite ? -1 : static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
}

}  // namespace

// Returns 1 when ready, 0 once the deadline has passed and -1 with errno set. Readiness includes
// POLLERR and POLLHUP, which poll reports unasked; the caller's next socket call then brings out
// the cause.
int WaitForEvents(int fd, short events, const Deadline& deadline, short* revents) {
  while (true) {
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, PollWaitMs(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (ready == 0) {
      if (deadline.Passed()) return 0;
      continue;  // poll's clock ran ahead of ours by a fraction of a millisecond
    }
    if (p.revents & POLLNVAL) {
      errno = EBADF;
      return -1;
    }
    if (revents) *revents = p.revents;
    return 1;
  }
}

namespace {

RecvResult Receive(int fd, void* buffer, size_t size, const Deadline& deadline, int flags) {
  // A size of 0 is refused because recv would return 0, which reads as a closed connection below.
  if (fd < 0 || !buffer || size == 0) return {RecvStatus::kFailed, 0, EBADF};
  while (true) {
    short revents = 0;
    const int ready = WaitForEvents(fd, POLLIN, deadline, &revents);
    if (ready < 0) return {RecvStatus::kFailed, 0, errno};
    if (ready == 0) return {RecvStatus::kTimedOut, 0};
    ssize_t n;
    do n = ::recv(fd, buffer, size, flags | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n > 0) return {RecvStatus::kData, static_cast<size_t>(n)};
    if (n == 0) return {RecvStatus::kClosed, 0};
    // Readable yet nothing to take (a segment dropped on its checksum): the wait goes on.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (deadline.Passed()) return {RecvStatus::kTimedOut, 0};
      continue;
    }
    return {RecvStatus::kFailed, 0, errno};
  }
}

bool SetTimeOption(int fd, int option, uint32_t ms) {
  // 1500 ms becomes 1 s and 500000 us; the kernel takes 0 as no time-out.
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

bool SetIntOption(int fd, int level, int option, int value) {
  return ::setsockopt(fd, level, option, &value, sizeof value) == 0;
}

}  // namespace

RecvResult RecvSome(int fd, void* buffer, size_t size, const Deadline& deadline) {
  return Receive(fd, buffer, size, deadline, 0);
}

RecvResult PeekSome(int fd, void* buffer, size_t size, const Deadline& deadline) {
  return Receive(fd, buffer, size, deadline, MSG_PEEK);
}

SendResult SendAll(int fd, const void* data, size_t size, const Deadline& deadline) {
  if (fd < 0 || (!data && size > 0)) return {SendStatus::kFailed, 0, EBADF};
  const char* bytes = static_cast<const char*>(data);
  size_t sent = 0;
  while (sent < size) {
    short revents = 0;
    const int ready = WaitForEvents(fd, POLLOUT, deadline, &revents);
    if (ready < 0) return {SendStatus::kFailed, sent, errno};
    if (ready == 0) return {SendStatus::kTimedOut, sent};
    // May take only part of the data: of 10 bytes it might accept 6, and the next turn offers the
    // last 4. MSG_NOSIGNAL turns a broken connection into EPIPE instead of a SIGPIPE.
    const ssize_t n = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
      if (deadline.Passed()) return {SendStatus::kTimedOut, sent};
      continue;
    }
    return {SendStatus::kFailed, sent, errno};
  }
  return {SendStatus::kSent, sent};
}

namespace {
thread_local unsigned t_connectsBegun = 0;
}  // namespace

unsigned ConnectsBegun() { return t_connectsBegun; }

// Returns 0 or an errno value. After a time-out here the attempt goes on in the kernel, and
// calling again with the same socket resumes the wait.
int ConnectWithin(int fd, const sockaddr_in& to, const Deadline& deadline) {
  if (fd < 0) return EBADF;
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  int err = 0;
  const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // EALREADY and EISCONN stem from an earlier attempt, so they do not count as a new one; other
  // failures do.
  if (connected == 0 || (errno != EALREADY && errno != EISCONN)) ++t_connectsBegun;
  if (connected != 0) {
    err = errno;
    // EALREADY: the attempt of an earlier call that ran out of time is still under way.
    if (err == EISCONN) {
      err = 0;
    } else if (err == EINPROGRESS || err == EALREADY || err == EINTR) {
      short revents = 0;
      const int ready = WaitForEvents(fd, POLLOUT, deadline, &revents);
      if (ready < 0) {
        err = errno;
      } else if (ready == 0) {
        err = ETIMEDOUT;
      } else {
        // Writable means the attempt is over, not that it succeeded; SO_ERROR holds the outcome.
        socklen_t length = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
      }
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return err;
}

// Leaves the socket's mode alone: on a non-blocking one EINPROGRESS is the usual result, with
// PendingError giving the outcome once it is writable.
int BeginConnect(int fd, const sockaddr_in& to) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    ++t_connectsBegun;
    return 0;
  }
  if (errno != EALREADY && errno != EISCONN) ++t_connectsBegun;
  return errno;
}

// Reading SO_ERROR also clears it, so a second call does not repeat the error.
int PendingError(int fd) {
  int err = 0;
  socklen_t length = sizeof err;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) == 0 ? err : errno;
}

void ShutdownSocket(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

int OpenStreamSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
int OpenSocketOf(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

bool SetReceiveTimeout(int fd, uint32_t ms) { return SetTimeOption(fd, SO_RCVTIMEO, ms); }
bool SetSendTimeout(int fd, uint32_t ms) { return SetTimeOption(fd, SO_SNDTIMEO, ms); }
bool SetReuseAddress(int fd) { return SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1); }
bool SetReceiveBuffer(int fd, int bytes) { return SetIntOption(fd, SOL_SOCKET, SO_RCVBUF, bytes); }
bool SetNoDelay(int fd) { return SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1); }
bool SetKeepAlive(int fd, int idleS, int intervalS) {
  return SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1) && SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, idleS) &&
         SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, intervalS);
}
bool SetKeepAlive(int fd) { return SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1); }
bool SetResetOnClose(int fd) {
  // Lingering for zero seconds makes close discard unsent data and reset the connection.
  const linger l{1, 0};
  return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0;
}

RecvResult RecvPart(int fd, void* buffer, size_t size, const PartDeadline& part, uint32_t waitMs) {
  // Receive polls before it looks at the deadline, so without this check queued bytes would still
  // be handed out after the part ran out.
  if (part.Passed()) return {RecvStatus::kTimedOut, 0};
  return RecvSome(fd, buffer, size, part.Wait(waitMs));
}

}  // namespace platform
