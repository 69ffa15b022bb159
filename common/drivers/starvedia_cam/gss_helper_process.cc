/*
 * Works out from the host's executable path who looks after the helper, and runs the helper as a
 * single child process. ClassifyHost works on text alone. The CHelperProcess methods share
 * m_child: Start asks IsRunning first, which also reaps an exited child, so a finished helper can
 * be started again while a live one makes Start fail.
 */
#include "gss_helper_process.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/log.h"

namespace starvedia {

namespace {

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The name ends the path and is either the whole path or follows a separator.
bool NamedAs(std::string_view path, std::string_view name) {
  if (!EndsWith(path, name)) return false;
  // The character before the name must be a separator: "/opt/bin1/live" matches "bin1/live",
  // "/opt/xbin1/live" does not. Equal lengths are tested first, so the index cannot drop below
  // zero.
  return path.size() == name.size() || path[path.size() - name.size() - 1] == '/';
}


}  // namespace

HostKind ClassifyHost(std::string_view executablePath) {
  std::string path(executablePath);
  for (char& c : path) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '\\') c = '/';
  }
  std::string_view p = path;
  // Runs after the lower-casing, so ".EXE" is removed too.
  if (EndsWith(p, ".exe")) p.remove_suffix(4);
  if (NamedAs(p, "velmar")) return HostKind::Velmar;
  if (NamedAs(p, "bin1/live")) return HostKind::Bin1;
  if (NamedAs(p, "bin2/live") || NamedAs(p, "bin3/live")) return HostKind::Bin2Or3;
  return HostKind::Plain;
}

bool CHelperProcess::Start(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    NETDEV_LOGW("starvedia: helper path is not absolute; not started");
    return false;
  }
  if (IsRunning()) return false;
  platform::SpawnOptions options;
  options.path = path;
  // A host that is killed takes the helper with it.
  options.parentDeathSignal = SIGKILL;
  std::string error;
  if (!m_child.Spawn(options, &error)) {
    NETDEV_LOGW("starvedia: helper program could not be started: %s", error.c_str());
    return false;
  }
  return true;
}

bool CHelperProcess::IsRunning() {
  if (!m_child.Valid()) return false;
  if (!m_child.HasExited()) return true;
  m_child.Terminate(0);  // reaps it
  return false;
}

void CHelperProcess::Terminate(uint32_t graceMs) {
  if (!m_child.Valid()) return;
  m_child.Signal(SIGTERM);
  m_child.Terminate(graceMs);
}

}  // namespace starvedia
