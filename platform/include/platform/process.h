// Child processes: started with posix_spawn from an argv array (no shell), watched and ended only
// through their pidfd, so a recycled process id can never be hit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/fd.h"

namespace platform {

struct SpawnOptions {
  std::string path;               // the program; not searched in PATH
  std::vector<std::string> args;  // argv[1] onwards; argv[0] is path
  std::string workingDir;         // empty: the caller's
  // fds[i] becomes descriptor 3 + i in the child. Standard input, output and error are inherited;
  // every other descriptor of the caller is closed in the child.
  std::vector<int> fds;
  // Nonzero: the child gets this signal when the process that started it ends, however it ends
  // (PR_SET_PDEATHSIG). The signal follows the starting thread, so such a child is started from a
  // thread of its ChildProcess that lives until the child is reaped.
  int parentDeathSignal = 0;
};

// Asks the system to send sig to this process when the thread that started it ends (the parent
// death signal, PR_SET_PDEATHSIG), so a helper never outlives what it serves. False with errno.
bool DieWithParent(int sig);

// Owns one child. The destructor ends and reaps it, so no child outlives its owner unnoticed.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Terminate(0); }
  ChildProcess(ChildProcess&& o) noexcept
      : m_pid(o.m_pid), m_pidfd(std::move(o.m_pidfd)), m_keeper(std::move(o.m_keeper)) {
    o.m_pid = -1;
  }
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The signal mask is emptied and every signal reset to its default in the child. error receives
  // the reason on failure.
  bool Spawn(const SpawnOptions& options, std::string* error);

  bool Valid() const { return m_pidfd.Valid(); }
  pid_t Pid() const { return m_pid; }
  int PidFd() const { return m_pidfd.Get(); }
  // True once the process has ended (it may not be reaped yet).
  bool HasExited() const;
  // Waits up to timeoutMs for the process to end.
  bool WaitExit(uint32_t timeoutMs) const;
  // Waits up to graceMs for the process to end by itself, then kills it, waits for it and reaps it.
  // Nothing for an empty object.
  void Terminate(uint32_t graceMs);
  // Sends sig through the pidfd; false when there is no child or the send failed.
  bool Signal(int sig) const;

 private:
  struct Keeper;
  pid_t m_pid = -1;
  UniqueFd m_pidfd;
  // The thread that started a child with a parent-death signal; ends after the child is reaped.
  std::shared_ptr<Keeper> m_keeper;
};

}  // namespace platform
