// Deadline-bound socket I/O of the configuration transactions.
#include "encp_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "encp/encp_wire.h"

namespace encp_detail {
namespace {

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return int(std::clamp<long long>(left, 0, 1 << 30));
}

// Waits for events on fd until deadline. 0 ready, kWsaTimedOut, or errno.
int WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, RemainingMs(deadline));
    if (r > 0) return 0;
    if (r == 0) return kWsaTimedOut;
    if (errno != EINTR) return errno;
  }
}

int ErrorOfErrno(int e) { return (e == ENOMEM || e == ENOBUFS) ? kWsaNoMemory : e; }

// Exactly n bytes before deadline. 0, kClosed when the peer closed first, or the error number.
constexpr int kOk = 0;
constexpr int kClosed = -1;
int ReadExact(int fd, uint8_t* buf, size_t n, Clock::time_point deadline) {
  size_t got = 0;
  while (got < n) {
    int w = WaitFor(fd, POLLIN, deadline);
    if (w) return w;
    ssize_t r = recv(fd, buf + got, n - got, MSG_DONTWAIT);
    if (r > 0) {
      got += size_t(r);
    } else if (r == 0) {
      return kClosed;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return ErrorOfErrno(errno);
    }
  }
  return 0;
}

int ReadMessageOrError(int fd, Clock::time_point deadline, int maxDropped, Message* out);

}  // namespace

int Connect(int fd, const sockaddr_in& to, int timeoutMs) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  int err = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    if (errno != EINPROGRESS) {
      err = errno;
    } else {
      err = WaitFor(fd, POLLOUT, Clock::now() + std::chrono::milliseconds(timeoutMs));
      if (!err) {
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
  }
  fcntl(fd, F_SETFL, flags);
  return err;
}

int SendAll(int fd, std::span<const uint8_t> bytes, int timeoutMs) {
  if (fd < 0) return -1;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (WaitFor(fd, POLLOUT, deadline)) return -1;
    ssize_t r = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      sent += size_t(r);
    } else if (r < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return -1;
    }
  }
  return int(sent);
}

bool ReadMessage(int fd, Clock::time_point deadline, int maxDropped, Message* out, int* error) {
  int r = ReadMessageOrError(fd, deadline, maxDropped, out);
  *error = r == kClosed ? 0 : r;
  return r == kOk;
}

namespace {
int ReadMessageOrError(int fd, Clock::time_point deadline, int maxDropped, Message* out) {
  if (fd < 0) return EBADF;
  uint8_t head[kEncpHeaderLength];
  for (int dropped = 0;; ++dropped) {
    if (dropped > maxDropped) return kWsaTimedOut;
    int r = ReadExact(fd, head, sizeof head, deadline);
    if (r) return r;
    EncpHeader h = encp_DecodeHeader(std::span<const uint8_t, 20>(head, 20));
    if (h.magic != kEncpMagic) continue;
    std::optional<size_t> body = encp_BodyLength(h);
    if (!body) {
      // Larger than any answer the devices give: nothing after it can be trusted.
      shutdown(fd, SHUT_RDWR);
      return kWsaMessageSize;
    }
    out->command = h.command;
    out->payload.assign(*body, 0);
    return ReadExact(fd, out->payload.data(), *body, deadline);
  }
}
}  // namespace

int ResultOfError(int error) {
  if (error == kWsaNoMemory) return -1;
  if (error == kWsaTimedOut) return -2;
  return -3;
}

}  // namespace encp_detail
