// Deadline-bound socket I/O of the configuration transactions.
#include "encp_socket.h"

#include <algorithm>
#include <cerrno>

#include "encp/encp_wire.h"
#include "platform/socket_io.h"

namespace encp_detail {
namespace {

platform::Deadline DeadlineAt(Clock::time_point when) { return platform::Deadline::At(when); }

// Both memory errors become 8, the number ResultOfError turns into -1; other errno values pass
// unchanged.
int ErrorOfErrno(int e) { return (e == ENOMEM || e == ENOBUFS) ? kWsaNoMemory : e; }

// Exactly n bytes before deadline. 0, kClosed when the peer closed first, or the error number.
constexpr int kOk = 0;
// Negative, so it cannot be mistaken for an error number; ReadMessage turns it into 0 for its
// caller.
constexpr int kClosed = -1;
// The deadline is a point in time, so many small pieces do not extend the wait. With n at 0
// nothing is received, which lets a message without payload succeed at once.
int ReadExact(int fd, uint8_t* buf, size_t n, Clock::time_point deadline) {
  size_t got = 0;
  while (got < n) {
    const platform::RecvResult r = platform::RecvSome(fd, buf + got, n - got, DeadlineAt(deadline));
    switch (r.status) {
      case platform::RecvStatus::kData: got += r.count; break;
      case platform::RecvStatus::kClosed: return kClosed;
      case platform::RecvStatus::kTimedOut: return kWsaTimedOut;
      case platform::RecvStatus::kFailed: return ErrorOfErrno(r.error);
    }
  }
  return 0;
}

int ReadMessageOrError(int fd, Clock::time_point deadline, int maxDropped, Message* out);

}  // namespace

int Connect(int fd, const sockaddr_in& to, int timeoutMs) {
  // A negative time-out becomes 0; cast directly, -1 would turn into a wait of about 49 days.
  return platform::ConnectWithin(fd, to, platform::Deadline::After(static_cast<uint32_t>(std::max(timeoutMs, 0))));
}

int SendAll(int fd, std::span<const uint8_t> bytes, int timeoutMs) {
  if (fd < 0) return -1;
  const platform::SendResult r = platform::SendAll(fd, bytes.data(), bytes.size(),
                                                   platform::Deadline::After(static_cast<uint32_t>(std::max(timeoutMs, 0))));
  // A partial send also gives -1, so the caller cannot learn how much went out.
  return r.Ok() ? int(r.count) : -1;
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
    // With maxDropped 2, two foreign blocks may precede the message; a third one ends the read as
    // a time-out, even if the deadline has not passed.
    if (dropped > maxDropped) return kWsaTimedOut;
    int r = ReadExact(fd, head, sizeof head, deadline);
    if (r) return r;
    EncpHeader h = encp_DecodeHeader(std::span<const uint8_t, 20>(head, 20));
    // Skips a whole 20-byte block and does not search within it for the mark.
    if (h.magic != kEncpMagic) continue;
    std::optional<size_t> body = encp_BodyLength(h);
    if (!body) {
      // Larger than any answer the devices give: nothing after it can be trusted.
      platform::ShutdownSocket(fd);
      return kWsaMessageSize;
    }
    out->command = h.command;
    // Sized before the read, so after a failure the payload may be partly filled and must not be
    // used.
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
