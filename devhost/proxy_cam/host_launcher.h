// The thread of a proxy_cam device object that starts its devhost processes. A devhost dies with
// the thread that started it (PR_SET_PDEATHSIG follows the starting thread, not the process), so
// they are all started here, on a thread that lives from the first Connect to Disconnect, and never
// on a host thread that may end at any time.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/process.h"
#include "platform/thread.h"

class CHostLauncher {
 public:
  ~CHostLauncher() { Stop(platform::kInfinite); }
  bool Start();
  // Asks the thread to end and waits up to timeoutMs; the destructor waits without limit.
  void Stop(uint32_t timeoutMs);
  bool Running() const { return m_thread.Running(); }
  // Spawns on the launcher thread and waits for the result; false when the thread is not running.
  bool Spawn(const platform::SpawnOptions& options, platform::ChildProcess* child, std::string* error);

 private:
  void Loop();

  platform::WorkerThread m_thread;
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::mutex m_callerLock;  // one request at a time
  const platform::SpawnOptions* m_options = nullptr;
  platform::ChildProcess* m_child = nullptr;
  std::string* m_error = nullptr;
  bool m_pending = false;
  bool m_result = false;
};
