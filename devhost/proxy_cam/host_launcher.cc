/*
 * Hands one spawn request at a time from a calling thread to the launcher thread, through fields
 * guarded by m_lock and one condition variable that signals both ways.
 */
#include "host_launcher.h"

bool CHostLauncher::Start() {
  if (m_thread.Running()) return true;
  return m_thread.Start([this] { Loop(); });
}

void CHostLauncher::Stop(uint32_t timeoutMs) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Set under m_lock, so Loop cannot miss it between testing its condition and going to sleep.
    m_thread.RequestStop();
  }
  m_cv.notify_all();
  m_thread.Join(timeoutMs);
}

bool CHostLauncher::Spawn(const platform::SpawnOptions& options, platform::ChildProcess* child,
                          std::string* error) {
  std::lock_guard<std::mutex> caller(m_callerLock);
  std::unique_lock<std::mutex> g(m_lock);
  if (!m_thread.Running() || m_thread.StopRequested()) return false;
  m_options = &options;
  m_child = child;
  m_error = error;
  m_pending = true;
  m_cv.notify_all();
  m_cv.wait(g, [this] { return !m_pending; });
  return m_result;
}

void CHostLauncher::Loop() {
  std::unique_lock<std::mutex> g(m_lock);
  while (true) {
    m_cv.wait(g, [this] { return m_pending || m_thread.StopRequested(); });
    // A pending request goes before a stop, or its caller would wait in Spawn forever.
    if (m_pending) {
      m_result = m_child->Spawn(*m_options, m_error);
      m_pending = false;
      m_cv.notify_all();
      continue;
    }
    return;  // stop asked and nothing pending
  }
}
