#include "common/device_clock.h"

#include <chrono>

#include "platform/win_time.h"

namespace netdev {

namespace {
constexpr uint64_t kFileTimeUnitsPerMs = 10000;
}  // namespace

bool DeviceClock::Store(const SYSTEMTIME& deviceTime) {
  uint64_t reading = 0;
  if (!platform::SystemTimeToFileTime(deviceTime, &reading)) return false;
  std::lock_guard<std::mutex> g(m_lock);
  m_reading = reading;
  m_storedAtMs = SteadyMs();
  m_read = true;
  return true;
}

SYSTEMTIME DeviceClock::Now() const {
  std::lock_guard<std::mutex> g(m_lock);
  // Until the device has told its time this machine's clock is the best guess; the object's
  // birth plus the time passed would be as good only until the machine's clock is set.
  if (!m_read) return WallUtc();
  const int64_t passed = SteadyMs() - m_storedAtMs;
  const uint64_t ahead = passed > 0 ? static_cast<uint64_t>(passed) * kFileTimeUnitsPerMs : 0;
  return platform::FileTimeToSystemTime(m_reading + ahead);
}

bool DeviceClock::HasReading() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_read;
}

void DeviceClock::SetSourcesForTesting(Sources sources) {
  std::lock_guard<std::mutex> g(m_lock);
  m_sources = sources;
}

int64_t DeviceClock::SteadyMs() const {
  if (m_sources.steadyMs) return m_sources.steadyMs();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

SYSTEMTIME DeviceClock::WallUtc() const {
  return m_sources.wallUtc ? m_sources.wallUtc() : platform::GetSystemTimeUtc();
}

}  // namespace netdev
