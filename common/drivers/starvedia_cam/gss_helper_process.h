// Who runs the StarVedia driver's helper program, and the helper as a child process: started
// from an absolute path with an argument vector (no shell), ended only through its own pidfd, and
// ended by the kernel when the host process dies.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ports.h"
#include "platform/process.h"

namespace starvedia {

// What the host program's executable says about who runs the helper.
enum class HostKind {
  Plain,     // this process starts and ends the helper itself
  Velmar,    // the host runs its own helper and keeps it
  Bin1,      // a second host process of a pair: channels 16 up, the helper belongs to the other
  Bin2Or3,   // neither ends nor starts a helper at construction
};

// Classifies the host by its executable path, case-insensitively; Windows and POSIX separators
// and a trailing ".exe" are all accepted ("C:\x\bin1\live.exe", "/opt/x/bin1/live").
HostKind ClassifyHost(std::string_view executablePath);

// The one helper child of a process, over platform::ChildProcess.
class CHelperProcess {
 public:
  // Starts path with argv {path} and the caller's environment, descriptors past stderr closed
  // in the child. False for a relative path, when one is already running, or when the start
  // fails.
  bool Start(const std::string& path);
  // True while the started child has not exited; an exited one is reaped.
  bool IsRunning();
  // Asks the child to end (SIGTERM), gives it graceMs, then kills it, and reaps it. Nothing when
  // no child was started.
  void Terminate(uint32_t graceMs = 1000);
  pid_t Pid() const { return m_child.Pid(); }

 private:
  platform::ChildProcess m_child;
};

// The helper program serves its port once it is ready.
using platform::UdpPortInUse;

}  // namespace starvedia
