#include "platform/process.h"

#include "platform/sync.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace platform {

namespace {
// Called through syscall(): the glibc header of these wrappers cannot be included from C++.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdKill(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// Copies of the caller's descriptors are made above this number first, so mapping them onto 3, 4,
// ... in the child can never overwrite a source that is still to be mapped.
constexpr int kStagingFloor = 64;

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&m_fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&m_fa); }
  posix_spawn_file_actions_t* Get() { return &m_fa; }

 private:
  posix_spawn_file_actions_t m_fa;
};

class SpawnAttr {
 public:
  SpawnAttr() { posix_spawnattr_init(&m_attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&m_attr); }
  posix_spawnattr_t* Get() { return &m_attr; }

 private:
  posix_spawnattr_t m_attr;
};
}  // namespace

// The child side of a start with a parent-death signal: only async-signal-safe calls between
// fork and exec.
[[noreturn]] static void ExecChild(const std::vector<int>& staged, const char* workingDir, int deathSignal,
                            pid_t parent, const char* path, char* const* argv) {
  sigset_t none;
  sigemptyset(&none);
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(s, &dfl, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (size_t i = 0; i < staged.size(); ++i)
    if (::dup2(staged[i], 3 + static_cast<int>(i)) < 0) ::_exit(127);
  ::syscall(SYS_close_range, 3 + static_cast<unsigned>(staged.size()), ~0U, 0);
  if (workingDir && ::chdir(workingDir) != 0) ::_exit(127);
  ::prctl(PR_SET_PDEATHSIG, deathSignal);
  // The starting thread may have ended before the signal was armed.
  if (::getppid() != parent) ::_exit(127);
  ::execve(path, argv, environ);
  ::_exit(127);
}

bool DieWithParent(int sig) { return ::prctl(PR_SET_PDEATHSIG, sig) == 0; }

struct ChildProcess::Keeper {
  std::thread thread;
  std::mutex lock;
  std::condition_variable cv;
  bool started = false, release = false;
  pid_t pid = -1;
  int error = 0;

  ~Keeper() {
    {
      std::lock_guard<std::mutex> g(lock);
      release = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }
};

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    Terminate(0);
    m_pid = o.m_pid;
    m_pidfd = std::move(o.m_pidfd);
    m_keeper = std::move(o.m_keeper);
    o.m_pid = -1;
  }
  return *this;
}

bool ChildProcess::Signal(int sig) const { return m_pidfd.Valid() && PidfdKill(m_pidfd.Get(), sig) == 0; }

bool ChildProcess::Spawn(const SpawnOptions& options, std::string* error) {
  Terminate(0);
  auto fail = [&](const char* what, int err) {
    if (error) *error = std::string(what) + ": " + std::strerror(err);
    return false;
  };
  std::vector<UniqueFd> staged;
  for (int fd : options.fds) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, kStagingFloor);
    if (copy < 0) return fail("dup", errno);
    staged.emplace_back(copy);
  }
  FileActions fa;
  for (size_t i = 0; i < staged.size(); ++i)
    posix_spawn_file_actions_adddup2(fa.Get(), staged[i].Get(), 3 + static_cast<int>(i));
  posix_spawn_file_actions_addclosefrom_np(fa.Get(), 3 + static_cast<int>(staged.size()));
  if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(fa.Get(), options.workingDir.c_str());

  SpawnAttr attr;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(attr.Get(), &none);
  posix_spawnattr_setsigdefault(attr.Get(), &all);
  posix_spawnattr_setflags(attr.Get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.path.c_str()));
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (options.parentDeathSignal) {
    // What posix_spawn would report; a failed exec after the fork only ends the child.
    if (::access(options.path.c_str(), X_OK) != 0) return fail("exec", errno);
    // Started from a thread of this object, which waits until the child is reaped.
    auto keeper = std::make_shared<Keeper>();
    std::vector<int> fds;
    for (const auto& f : staged) fds.push_back(f.Get());
    const char* dir = options.workingDir.empty() ? nullptr : options.workingDir.c_str();
    const pid_t parent = ::getpid();
    Keeper* k = keeper.get();
    keeper->thread = std::thread([k, &fds, dir, &options, parent, &argv] {
      const pid_t child = ::fork();
      if (child == 0) ExecChild(fds, dir, options.parentDeathSignal, parent, options.path.c_str(), argv.data());
      std::unique_lock<std::mutex> g(k->lock);
      k->pid = child;
      k->error = child < 0 ? errno : 0;
      k->started = true;
      k->cv.notify_all();
      k->cv.wait(g, [k] { return k->release; });
    });
    {
      std::unique_lock<std::mutex> g(keeper->lock);
      keeper->cv.wait(g, [&] { return keeper->started; });
      pid = keeper->pid;
      if (pid < 0) return fail("fork", keeper->error);
    }
    m_keeper = std::move(keeper);
  } else {
    int rc = posix_spawn(&pid, options.path.c_str(), fa.Get(), attr.Get(), argv.data(), environ);
    if (rc != 0) return fail("posix_spawn", rc);
  }
  // The child is not reaped before its pidfd exists, so the id cannot have been recycled.
  int pidfd = PidfdOpen(pid);
  if (pidfd < 0) {
    int err = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    m_keeper.reset();
    return fail("pidfd_open", err);
  }
  m_pid = pid;
  m_pidfd.Reset(pidfd);
  return true;
}

bool ChildProcess::HasExited() const { return WaitExit(0); }

bool ChildProcess::WaitExit(uint32_t timeoutMs) const {
  if (!m_pidfd.Valid()) return true;
  return WaitReadable(m_pidfd.Get(), timeoutMs) == WaitResult::Ready;
}

void ChildProcess::Terminate(uint32_t graceMs) {
  if (!m_pidfd.Valid()) return;
  if (!WaitExit(graceMs)) {
    PidfdKill(m_pidfd.Get(), SIGKILL);
    WaitExit(kInfinite);
  }
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PIDFD, static_cast<id_t>(m_pidfd.Get()), &info, WEXITED);
  } while (rc < 0 && errno == EINTR);
  m_pidfd.Reset();
  m_pid = -1;
  m_keeper.reset();  // the starting thread may end now: the child is reaped
}

}  // namespace platform
