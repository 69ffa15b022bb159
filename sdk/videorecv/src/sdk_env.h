// What the SDK takes from its surroundings, behind seams the tests replace: waits and sleeps, this
// host's IPv4 addresses, and the time stamps of login packets.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/sync.h"

namespace videorecv {

class SdkEnv {
 public:
  virtual ~SdkEnv() = default;
  // Waits up to ms for the event; true when it was set.
  virtual bool WaitEvent(platform::Event& event, uint32_t ms);
  // Sleeps ms in steps of 100 ms; true (at once) when stop is or becomes set.
  virtual bool SleepUnlessStopped(uint32_t ms, const std::atomic<bool>& stop);
  // A plain sleep (the pauses between login attempts and the 5 ms waits of the threads).
  virtual void Sleep(uint32_t ms);
  // The play threads' pacing waits: sleeps ms, looking at stop every 5 ms; true (early) once it is set.
  virtual bool PaceWait(uint32_t ms, const std::atomic<bool>& stop);
  // This host's IPv4 addresses in network order (interfaces that are up); empty when unknown.
  virtual std::vector<uint32_t> LocalAddresses();
  // Seconds since 1970-01-01 UTC.
  virtual uint32_t Now();
  // A millisecond tick (steady, wraps): index times of recordings, pacing of the display.
  virtual uint32_t TickMs();
};

// The environment every object of the SDK uses; the real one unless a test installed another.
SdkEnv& Env();
// Installs env (not owned; NULL restores the real one). Tests only, while no session exists.
void SetEnvForTest(SdkEnv* env);

// True when an address of this host shares the first three bytes of address (network order).
bool OnLocalSlash24(uint32_t address);

}  // namespace videorecv
