// Owned file descriptors and the bounded waits on them that replace Win32 handle waits.
#pragma once

#include <cstdint>
#include <utility>

namespace platform {

// One descriptor, closed by the destructor. -1 when empty.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& o) noexcept : m_fd(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  // Gives up ownership without closing.
  int Release() { return std::exchange(m_fd, -1); }
  void Reset(int fd = -1);

 private:
  int m_fd = -1;
};

// A second descriptor of the same open socket or file, close-on-exec, which stays usable after the
// first is closed; -1 with errno on failure.
int DuplicateFd(int fd);

// Outcome of a wait on descriptors.
enum class WaitResult { Ready, TimedOut, Failed };

// Waits up to timeoutMs (kInfinite from sync.h waits for ever) until fd is readable or its peer hung
// up; EINTR does not shorten the wait.
WaitResult WaitReadable(int fd, uint32_t timeoutMs);
// The same over several descriptors; *index receives the first ready one.
WaitResult WaitAnyReadable(const int* fds, int count, uint32_t timeoutMs, int* index);

}  // namespace platform
