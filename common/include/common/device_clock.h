// The time a device's signed requests are dated by (the Created of a WS-Security token): this
// machine's UTC clock until the device has told its own, then the device's time as last told,
// advanced by the monotonic time passed since. A device that checks the token's time refuses one
// dated a few minutes off its clock, so a stored time that does not run on locks the driver out
// once it has been connected that long.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/system_time.h"

namespace netdev {

class DeviceClock {
 public:
  // Where time comes from; a null member is the real source. steadyMs: a monotonic count in
  // milliseconds (a machine's uptime is far from zero); wallUtc: this machine's UTC clock.
  struct Sources {
    int64_t (*steadyMs)() = nullptr;
    SYSTEMTIME (*wallUtc)() = nullptr;
  };

  // A reading of the device's clock (a GetSystemDateAndTime answer, the current time of an event
  // reply). A time that is no valid UTC time (a field out of range, a year before 1601 or after
  // 30827) is ignored and the clock keeps what it had; false then.
  bool Store(const SYSTEMTIME& deviceTime);
  // The device's time now, as well as it is known. Any thread.
  SYSTEMTIME Now() const;
  // Whether the device's clock has been read.
  bool HasReading() const;
  // Tests hand clocks of their own (set before the object is used).
  void SetSourcesForTesting(Sources sources);

 private:
  int64_t SteadyMs() const;
  SYSTEMTIME WallUtc() const;

  mutable std::mutex m_lock;
  Sources m_sources;
  // The reading as a FILETIME count (UTC) and the monotonic count when it was stored.
  uint64_t m_reading = 0;
  int64_t m_storedAtMs = 0;
  bool m_read = false;
};

}  // namespace netdev
