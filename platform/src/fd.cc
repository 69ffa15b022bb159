/*
 * Closes, duplicates and waits on file descriptors; the single-descriptor wait is the general one
 * with a count of 1.
 */
#include "platform/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/sync.h"

namespace platform {

void UniqueFd::Reset(int fd) {
  // Resetting to the descriptor already held must not close it, or m_fd would keep a dead number.
  if (m_fd >= 0 && m_fd != fd) ::close(m_fd);
  m_fd = fd;
}

int DuplicateFd(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

WaitResult WaitAnyReadable(const int* fds, int count, uint32_t timeoutMs, int* index) {
  constexpr int kMaxFds = 8;
  if (count <= 0 || count > kMaxFds) return WaitResult::Failed;
  pollfd p[kMaxFds];
  for (int i = 0; i < count; ++i) p[i] = pollfd{fds[i], POLLIN, 0};
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    int wait = -1;
    if (timeoutMs != kInfinite) {
      // Rounded up, so a wait never ends before its time.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    int n = ::poll(p, static_cast<nfds_t>(count), wait);
    if (n > 0) {
      // The lowest ready index wins. A hang-up or error also counts as ready, so the caller's read
      // has to be prepared for both.
      for (int i = 0; i < count; ++i) {
        if (p[i].revents & POLLNVAL) return WaitResult::Failed;
        if (p[i].revents) {
          if (index) *index = i;
          return WaitResult::Ready;
        }
      }
    }
    if (n == 0) return WaitResult::TimedOut;
    // After a signal the loop polls again with the time left, not the full timeout.
    if (n < 0 && errno != EINTR) return WaitResult::Failed;
  }
}

WaitResult WaitReadable(int fd, uint32_t timeoutMs) { return WaitAnyReadable(&fd, 1, timeoutMs, nullptr); }

}  // namespace platform
