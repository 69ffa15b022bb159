/*
 * Moves bytes over TCP by alternating short polls with transfers that do not wait themselves. Each
 * receive or send works out a budget of rounds and passes it by reference to PolledWait, so the
 * partial transfers of one call draw on one budget. PollOnce does the single poll and looks at the
 * thread's cancel flags, which ScopedSocketCancel installs for as long as it lives. RecvHeader
 * peeks before it takes, so a body reader can follow on the same socket.
 */
#include "cam_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/datagram.h"
#include "platform/socket_io.h"
#include "sdk_settings.h"

namespace {

// Borrowed pointers, one pair per thread: the flags must outlive the ScopedSocketCancel that
// installed them, and a wait on another thread does not see them.
thread_local const std::atomic<bool>* t_cancel = nullptr;
thread_local const std::atomic<bool>* t_cancelAlso = nullptr;

uint32_t Ms(int ms) { return ms > 0 ? static_cast<uint32_t>(ms) : 0; }

// Waits for events within the rounds left; Ready, TimedOut (rounds used up), Failed or Cancelled.
// rounds < 0 waits without limit.
PollOutcome PolledWait(SOCKET s, short events, int& rounds, bool watchErrors) {
  // A wait that ends at once with Ready also spends a round, so the budget counts waits rather
  // than elapsed time. A time-out of 250 ms gives 250 / 100 + 1 = 3 rounds.
  for (;;) {
    if (rounds == 0) return PollOutcome::TimedOut;
    if (rounds > 0) --rounds;
    const PollOutcome r = PollOnce(s, events, kPollRoundMs, watchErrors);
    if (r != PollOutcome::TimedOut) return r;
  }
}

}  // namespace

// Replaces the flags of an enclosing scope instead of adding to them: while the inner object
// lives, the outer flags are not looked at. Nested objects must end in reverse order on the same
// thread, or the wrong pair is put back.
ScopedSocketCancel::ScopedSocketCancel(const std::atomic<bool>* flag, const std::atomic<bool>* also)
    : m_previous(t_cancel), m_previousAlso(t_cancelAlso) {
  t_cancel = flag;
  t_cancelAlso = also;
}
ScopedSocketCancel::~ScopedSocketCancel() {
  t_cancel = m_previous;
  t_cancelAlso = m_previousAlso;
}

bool SocketWaitCancelled() { return (t_cancel && t_cancel->load()) || (t_cancelAlso && t_cancelAlso->load()); }

PollOutcome PollOnce(SOCKET s, short events, int waitMs, bool watchErrors) {
  if (SocketWaitCancelled()) return PollOutcome::Cancelled;
  if (s < 0) return PollOutcome::Failed;
  short revents = 0;
  const int n = platform::WaitForEvents(s, events, platform::Deadline::After(Ms(waitMs)), &revents);
  if (n < 0) return PollOutcome::Failed;
  // Looks at the flags again after a quiet round, so a cancel that came during the wait is
  // reported now and not one round later.
  if (n == 0) return SocketWaitCancelled() ? PollOutcome::Cancelled : PollOutcome::TimedOut;
  if (watchErrors && (revents & POLLERR)) return PollOutcome::Failed;
  // A hang-up makes the socket readable: the receive then sees the close.
  if (revents & (events | POLLHUP | POLLERR)) return PollOutcome::Ready;
  return PollOutcome::TimedOut;
}

bool OpenTcp(SOCKET* slot, const char* address, int port) {
  if (!slot) return false;
  // The old connection goes before the arguments are checked, so a bad address also leaves the
  // slot closed. inet_pton takes only a dotted address; host names must be resolved before this
  // call.
  CloseTcp(slot);
  in_addr ip{};
  if (!address || inet_pton(AF_INET, address, &ip) != 1 || port < 0 || port > 65535) return false;
  const SOCKET s = platform::OpenStreamSocket();
  if (s < 0) return false;
  const SdkSettingsValues settings = CurrentSdkSettings();
  platform::SetReceiveTimeout(s, Ms(settings.receiveTimeoutMs));
  platform::SetSendTimeout(s, Ms(settings.sendTimeoutMs));
  const sockaddr_in to = platform::Ipv4Address(ip, static_cast<uint16_t>(port));
  // The attempt starts whatever the teardown flag says; its wait goes in rounds, so it is bounded
  // and a teardown ends it.
  int rounds = PollRounds(settings.sendTimeoutMs);
  // The zero deadline starts the attempt; ETIMEDOUT is the one result on which the loop waits
  // again.
  int error = platform::ConnectWithin(s, to, platform::Deadline::After(0));
  while (error == ETIMEDOUT && rounds-- > 0 && !SocketWaitCancelled())
    error = platform::ConnectWithin(s, to, platform::Deadline::After(kPollRoundMs));
  // A cancelled loop leaves error at ETIMEDOUT and ends here too. The new socket reaches *slot
  // only once connected, so it has to be closed here or it would leak.
  if (error != 0) {
    close(s);
    return false;
  }
  *slot = s;
  return true;
}

int CloseTcp(SOCKET* slot) {
  if (!slot) return -1;
  // A closed slot counts as success, so closing twice is harmless and no stale descriptor number
  // reaches close().
  if (*slot < 0) return 0;
  platform::ShutdownSocket(*slot);
  close(*slot);
  *slot = INVALID_SOCKET;
  return 0;
}

int RecvNow(SOCKET s, void* buffer, int size) {
  if (size <= 0) return 0;
  const platform::RecvResult r = platform::RecvSome(s, buffer, static_cast<size_t>(size), platform::Deadline::After(0));
  if (r.Ok()) return static_cast<int>(r.count);
  // Turns the usual recv() meaning around: 0 is "nothing yet" and a closed peer is -1. The
  // callers' loops rely on this to tell waiting from ending.
  return r.status == platform::RecvStatus::kTimedOut ? 0 : -1;
}

int RecvExact(SOCKET s, void* buffer, int size, int timeoutMs) {
  if (size <= 0) return 0;
  if (!buffer) return -1;
  char* out = static_cast<char*>(buffer);
  // -1 rounds means no limit, yet the cancel flags still end such a wait.
  int rounds = timeoutMs == 0 ? -1 : PollRounds(timeoutMs);
  int got = 0;
  while (got < size) {
    const PollOutcome w = PolledWait(s, POLLIN, rounds, true);
    if (w == PollOutcome::TimedOut) return 0;
    // Bytes already read are reported after a failure but not after a cancel, which gives -1 even
    // with a partly filled buffer.
    if (w != PollOutcome::Ready) return got > 0 && w == PollOutcome::Failed ? got : -1;
    const int n = RecvNow(s, out + got, size - got);
    if (n == 0) continue;
    if (n < 0) return got > 0 ? got : -1;
    got += n;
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
    const int n = RecvNow(s, buffer, size);
    // Ready with nothing to take is no result yet: the loop waits again on the rounds left.
    if (n != 0) return n;
  }
}

size_t HeaderEnd(std::string_view text) {
  const size_t crlf = text.find("\r\n\r\n");
  const size_t lf = text.find("\n\n");
  size_t end = std::string_view::npos;
  if (crlf != std::string_view::npos) end = crlf + 4;
  // npos is the largest size_t, so min also works when only "\n\n" was found. For "a\n\nb\r\n\r\n"
  // the candidates are 8 and 3, and 3 wins.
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
    const platform::RecvResult peeked =
        platform::PeekSome(s, buffer + got, static_cast<size_t>(size - got), platform::Deadline::After(0));
    if (peeked.status == platform::RecvStatus::kTimedOut) continue;
    if (!peeked.Ok()) return -1;
    const size_t n = peeked.count;
    // A terminator may straddle what was taken before: search from three bytes back.
    const size_t from = static_cast<size_t>(std::max(0, got - 3));
    const size_t end = HeaderEnd(std::string_view(buffer + from, static_cast<size_t>(got) + n - from));
    // end counts from the search start, take from the first byte not yet taken. With got = 10
    // ending in "\r\n\r" and "\nBODY" peeked, from is 7, end is 4 and take is 7 + 4 - 10 = 1: only
    // the "\n" leaves the socket.
    const size_t take = end ? from + end - static_cast<size_t>(got) : n;
    const int taken = RecvNow(s, buffer + got, static_cast<int>(take));
    if (taken <= 0) return -1;
    got += taken;
    if (end) return got;
  }
  // The buffer filled up without a terminator. No zero byte is added on either successful return,
  // so the caller must go by the count.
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
    // A cancel looks like a time-out to the caller, and bytes sent before it are not reported.
    if (w == PollOutcome::TimedOut || w == PollOutcome::Cancelled) return -9;
    if (w == PollOutcome::Failed) return -1;
    const platform::SendResult r =
        platform::SendAll(s, in + sent, static_cast<size_t>(length - sent), platform::Deadline::After(0));
    if (r.status == platform::SendStatus::kFailed) return -11;
    sent += static_cast<int>(r.count);
  }
  return sent;
}

int SkipBytes(SOCKET s, int count, int timeoutMs) {
  if (count <= 0) return 0;
  // Capped at 64 KB, so a large count from a peer does not set the size of the allocation.
  std::vector<char> sink(static_cast<size_t>(std::min(count, 65536)));
  int skipped = 0;
  while (skipped < count) {
    const int chunk = std::min(count - skipped, static_cast<int>(sink.size()));
    // Each chunk starts with a fresh time-out, so a long skip may take several times timeoutMs.
    const int r = RecvExact(s, sink.data(), chunk, timeoutMs);
    // For count 100000 the chunks are 65536 and 34464; a close 1000 bytes into the second gives
    // 66536. A time-out, or a close exactly between chunks, gives 0 or -1 whatever was dropped
    // before.
    if (r != chunk) return r <= 0 ? r : skipped + r;
    skipped += r;
  }
  return skipped;
}
