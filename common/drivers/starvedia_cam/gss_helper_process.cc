#include "gss_helper_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/log.h"

extern char** environ;

namespace starvedia {

namespace {

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The name ends the path and is either the whole path or follows a separator.
bool NamedAs(std::string_view path, std::string_view name) {
  if (!EndsWith(path, name)) return false;
  return path.size() == name.size() || path[path.size() - name.size() - 1] == '/';
}

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSignal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

}  // namespace

HostKind ClassifyHost(std::string_view executablePath) {
  std::string path(executablePath);
  for (char& c : path) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '\\') c = '/';
  }
  std::string_view p = path;
  if (EndsWith(p, ".exe")) p.remove_suffix(4);
  if (NamedAs(p, "velmar")) return HostKind::Velmar;
  if (NamedAs(p, "bin1/live")) return HostKind::Bin1;
  if (NamedAs(p, "bin2/live") || NamedAs(p, "bin3/live")) return HostKind::Bin2Or3;
  return HostKind::Plain;
}

CHelperProcess::~CHelperProcess() {
  if (m_pidfd >= 0) ::close(m_pidfd);
}

bool CHelperProcess::Start(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    NETDEV_LOGW("starvedia: helper path is not absolute; not started");
    return false;
  }
  if (IsRunning()) return false;
  Forget();
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The child gets none of the host's sockets or files.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    NETDEV_LOGW("starvedia: helper program could not be started: %s", std::strerror(rc));
    return false;
  }
  m_pid = pid;
  m_pidfd = PidfdOpen(pid);
  return true;
}

bool CHelperProcess::IsRunning() {
  if (m_pid <= 0) return false;
  if (m_pidfd >= 0) {
    pollfd p{m_pidfd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) return true;
  }
  // Exited (or no pidfd): reap it if it is ours to reap.
  int status = 0;
  pid_t r = ::waitpid(m_pid, &status, WNOHANG);
  if (r == 0) return true;
  Forget();
  return false;
}

void CHelperProcess::Terminate(uint32_t graceMs) {
  if (m_pid <= 0) return;
  auto signal = [this](int sig) {
    if (m_pidfd >= 0)
      PidfdSignal(m_pidfd, sig);
    else
      ::kill(m_pid, sig);
  };
  signal(SIGTERM);
  bool exited = false;
  if (m_pidfd >= 0) {
    pollfd p{m_pidfd, POLLIN, 0};
    exited = ::poll(&p, 1, static_cast<int>(graceMs)) > 0;
  } else {
    for (uint32_t waited = 0; waited < graceMs && !exited; waited += 10) {
      exited = ::waitpid(m_pid, nullptr, WNOHANG) == m_pid;
      if (!exited) ::usleep(10000);
    }
    if (exited) {
      Forget();
      return;
    }
  }
  if (!exited) signal(SIGKILL);
  while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  Forget();
}

void CHelperProcess::Forget() {
  if (m_pidfd >= 0) ::close(m_pidfd);
  m_pidfd = -1;
  m_pid = -1;
}

bool UdpPortInUse(uint16_t port) {
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
      // "  sl  local_address rem_address ...": the local address is the second field.
      char local[64] = {};
      if (std::sscanf(line.c_str(), "%*s %63s", local) != 1) continue;
      const char* colon = std::strrchr(local, ':');
      if (colon && std::strcmp(colon, wanted) == 0) return true;
    }
  }
  return false;
}

}  // namespace starvedia
