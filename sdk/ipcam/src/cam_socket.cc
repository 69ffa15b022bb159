#include "cam_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "sdk_settings.h"

namespace {

thread_local const std::atomic<bool>* t_cancel = nullptr;

void SetTimeout(SOCKET s, int option, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  setsockopt(s, SOL_SOCKET, option, &tv, sizeof tv);
}

// Waits for events within the rounds left; Ready, TimedOut (rounds used up), Failed or Cancelled.
// rounds < 0 waits without limit.
PollOutcome PolledWait(SOCKET s, short events, int& rounds, bool watchErrors) {
  for (;;) {
    if (rounds == 0) return PollOutcome::TimedOut;
    if (rounds > 0) --rounds;
    const PollOutcome r = PollOnce(s, events, kPollRoundMs, watchErrors);
    if (r != PollOutcome::TimedOut) return r;
  }
}

}  // namespace

ScopedSocketCancel::ScopedSocketCancel(const std::atomic<bool>* flag) : m_previous(t_cancel) {
  t_cancel = flag;
}
ScopedSocketCancel::~ScopedSocketCancel() { t_cancel = m_previous; }

bool SocketWaitCancelled() { return t_cancel && t_cancel->load(); }

PollOutcome PollOnce(SOCKET s, short events, int waitMs, bool watchErrors) {
  if (SocketWaitCancelled()) return PollOutcome::Cancelled;
  if (s < 0) return PollOutcome::Failed;
  pollfd p{s, events, 0};
  const int n = poll(&p, 1, waitMs);
  if (n < 0) return errno == EINTR ? PollOutcome::TimedOut : PollOutcome::Failed;
  if (n == 0) return SocketWaitCancelled() ? PollOutcome::Cancelled : PollOutcome::TimedOut;
  if (p.revents & POLLNVAL) return PollOutcome::Failed;
  if (watchErrors && (p.revents & POLLERR)) return PollOutcome::Failed;
  // A hang-up makes the socket readable: the receive then sees the close.
  if (p.revents & (events | POLLHUP | POLLERR)) return PollOutcome::Ready;
  return PollOutcome::TimedOut;
}

bool OpenTcp(SOCKET* slot, const char* address, int port) {
  if (!slot) return false;
  CloseTcp(slot);
  in_addr ip{};
  if (!address || inet_pton(AF_INET, address, &ip) != 1 || port < 0 || port > 65535) return false;
  const SOCKET s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const SdkSettingsValues settings = CurrentSdkSettings();
  SetTimeout(s, SO_RCVTIMEO, settings.receiveTimeoutMs);
  SetTimeout(s, SO_SNDTIMEO, settings.sendTimeoutMs);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr = ip;
  // Connect without blocking so the wait is bounded and a teardown can end it.
  const int flags = fcntl(s, F_GETFL);
  fcntl(s, F_SETFL, flags | O_NONBLOCK);
  bool connected = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  if (!connected && errno == EINPROGRESS) {
    int rounds = PollRounds(settings.sendTimeoutMs);
    if (PolledWait(s, POLLOUT, rounds, false) == PollOutcome::Ready) {
      int err = 0;
      socklen_t len = sizeof err;
      connected = getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  fcntl(s, F_SETFL, flags);
  if (!connected) {
    close(s);
    return false;
  }
  *slot = s;
  return true;
}

int CloseTcp(SOCKET* slot) {
  if (!slot) return -1;
  if (*slot < 0) return 0;
  shutdown(*slot, SHUT_RDWR);
  close(*slot);
  *slot = INVALID_SOCKET;
  return 0;
}

int RecvExact(SOCKET s, void* buffer, int size, int timeoutMs) {
  if (size <= 0) return 0;
  if (!buffer) return -1;
  char* out = static_cast<char*>(buffer);
  int rounds = timeoutMs == 0 ? -1 : PollRounds(timeoutMs);
  int got = 0;
  while (got < size) {
    const PollOutcome w = PolledWait(s, POLLIN, rounds, true);
    if (w == PollOutcome::TimedOut) return 0;
    if (w != PollOutcome::Ready) return got > 0 && w == PollOutcome::Failed ? got : -1;
    const ssize_t n = recv(s, out + got, static_cast<size_t>(size - got), MSG_DONTWAIT);
    if (n == 0) return got > 0 ? got : -1;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return got > 0 ? got : -1;
    }
    got += static_cast<int>(n);
  }
  return got;
}

int RecvSome(SOCKET s, void* buffer, int size, int timeoutMs) {
  if (size <= 0) return 0;
  if (!buffer) return -1;
  int rounds = PollRounds(timeoutMs);
  for (;;) {
    const PollOutcome w = PolledWait(s, POLLIN, rounds, true);
    if (w == PollOutcome::TimedOut) return 0;
    if (w != PollOutcome::Ready) return -1;
    const ssize_t n = recv(s, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return -1;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
  }
}

size_t HeaderEnd(std::string_view text) {
  const size_t crlf = text.find("\r\n\r\n");
  const size_t lf = text.find("\n\n");
  size_t end = std::string_view::npos;
  if (crlf != std::string_view::npos) end = crlf + 4;
  if (lf != std::string_view::npos) end = std::min(end, lf + 2);
  return end == std::string_view::npos ? 0 : end;
}

int RecvHeader(SOCKET s, char* buffer, int size, int timeoutMs) {
  if (!buffer || size <= 0) return -1;
  int rounds = PollRounds(timeoutMs);
  int got = 0;
  // Peeks at what has arrived and takes only the bytes up to the header's end, so the bytes behind
  // it stay in the socket for the body reader.
  while (got < size) {
    const PollOutcome w = PolledWait(s, POLLIN, rounds, false);
    if (w == PollOutcome::TimedOut) return 0;
    if (w != PollOutcome::Ready) return -1;
    const ssize_t n = recv(s, buffer + got, static_cast<size_t>(size - got), MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return -1;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return -1;
    }
    // A terminator may straddle what was taken before: search from three bytes back.
    const size_t from = static_cast<size_t>(std::max(0, got - 3));
    const size_t end = HeaderEnd(std::string_view(buffer + from, static_cast<size_t>(got) + n - from));
    const size_t take = end ? from + end - static_cast<size_t>(got) : static_cast<size_t>(n);
    const ssize_t taken = recv(s, buffer + got, take, MSG_DONTWAIT);
    if (taken <= 0) return -1;
    got += static_cast<int>(taken);
    if (end) return got;
  }
  return got;
}

int SendAll(SOCKET s, const void* data, int length, int timeoutMs) {
  if (length <= 0) return 0;
  if (!data) return -11;
  const char* in = static_cast<const char*>(data);
  int rounds = PollRounds(timeoutMs);
  int sent = 0;
  while (sent < length) {
    const PollOutcome w = PolledWait(s, POLLOUT, rounds, true);
    if (w == PollOutcome::TimedOut || w == PollOutcome::Cancelled) return -9;
    if (w == PollOutcome::Failed) return -1;
    const ssize_t n = send(s, in + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return -11;
    }
    sent += static_cast<int>(n);
  }
  return sent;
}

int SkipBytes(SOCKET s, int count, int timeoutMs) {
  if (count <= 0) return 0;
  std::vector<char> sink(static_cast<size_t>(std::min(count, 65536)));
  int skipped = 0;
  while (skipped < count) {
    const int chunk = std::min(count - skipped, static_cast<int>(sink.size()));
    const int r = RecvExact(s, sink.data(), chunk, timeoutMs);
    if (r != chunk) return r <= 0 ? r : skipped + r;
    skipped += r;
  }
  return skipped;
}
