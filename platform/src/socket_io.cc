#include "platform/socket_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {

RecvResult RecvSome(int fd, void* buffer, size_t size, const Deadline& deadline) {
  if (fd < 0 || !buffer || size == 0) return {RecvStatus::kFailed, 0};
  while (true) {
    pollfd p{fd, POLLIN, 0};
    const uint32_t left = deadline.RemainingMs();
    const int wait = left == kInfinite ? -1 : static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {RecvStatus::kFailed, 0};
    }
    if (ready == 0) {
      if (deadline.Passed()) return {RecvStatus::kTimedOut, 0};
      continue;  // poll's clock ran ahead of ours by a fraction of a millisecond
    }
    if (p.revents & POLLNVAL) return {RecvStatus::kFailed, 0};
    ssize_t n;
    do n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n > 0) return {RecvStatus::kData, static_cast<size_t>(n)};
    if (n == 0) return {RecvStatus::kClosed, 0};
    // Readable yet nothing to take (a segment dropped on its checksum): the wait goes on.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (deadline.Passed()) return {RecvStatus::kTimedOut, 0};
      continue;
    }
    return {RecvStatus::kFailed, 0};
  }
}

RecvResult RecvPart(int fd, void* buffer, size_t size, const PartDeadline& part, uint32_t waitMs) {
  if (part.Passed()) return {RecvStatus::kTimedOut, 0};
  return RecvSome(fd, buffer, size, part.Wait(waitMs));
}

}  // namespace platform
