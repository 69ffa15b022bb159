// The pace a device object's retrying loops share (retry_pace.h).
#include "devbase/retry_pace.h"

#include <algorithm>

namespace netdev {

CRetryPace::CRetryPace(std::chrono::milliseconds turn) : m_turn(turn) {}

void CRetryPace::Failed(unsigned connections) {
  if (connections == 0) return;
  std::lock_guard<std::mutex> g(m_lock);
  m_next = std::max(m_next, Clock::now()) + m_turn * connections;
}

bool CRetryPace::Wait(unsigned cuts, const std::function<bool()>& stopped) {
  std::unique_lock<std::mutex> g(m_lock);
  // In the order the loops came: one that comes back from its own pause sooner than another's
  // wait would otherwise take every turn.
  const uint64_t ticket = m_tickets++;
  m_waiting.push_back(ticket);
  bool due = false;
  for (;;) {
    if (m_stopped || m_cuts != cuts || (stopped && stopped())) break;
    const Clock::time_point now = Clock::now();
    const bool first = m_waiting.front() == ticket;
    if (first && now >= m_next) {
      m_next = now + m_turn;
      due = true;
      break;
    }
    m_cv.wait_for(g, first ? std::min<Clock::duration>(m_next - now, kRetryPaceStopLook) : Clock::duration(kRetryPaceStopLook));
  }
  m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), ticket));
  g.unlock();
  // The next in line looks at once.
  m_cv.notify_all();
  return due;
}

unsigned CRetryPace::Cuts() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_cuts;
}

void CRetryPace::Cut() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_cuts;
  }
  m_cv.notify_all();
}

void CRetryPace::Stop() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_stopped = true;
    ++m_cuts;
  }
  m_cv.notify_all();
}

void CRetryPace::Restart() {
  std::lock_guard<std::mutex> g(m_lock);
  m_stopped = false;
}

}  // namespace netdev
