/*
 * Supplies the SDK's waits, clocks and local IPv4 addresses through one replaceable object.
 * Callers go through Env(), which looks up the installed test object at each call and falls back
 * to the real one, so OnLocalSlash24 follows a replacement too.
 */
#include "sdk_env.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <ctime>
#include <new>

#include "klep.h"
#include "platform/thread.h"

namespace videorecv {

bool SdkEnv::WaitEvent(platform::Event& event, uint32_t ms) { return event.Wait(ms); }

bool SdkEnv::SleepUnlessStopped(uint32_t ms, const std::atomic<bool>& stop) {
  // The last step is only the remainder: 250 ms sleeps 100, 100 and 50.
  for (uint32_t slept = 0; slept < ms; slept += 100) {
    if (stop.load()) return true;
    platform::SleepMs(ms - slept < 100 ? ms - slept : 100);
  }
  // Catches a stop set during the last step, or when ms is 0.
  return stop.load();
}

void SdkEnv::Sleep(uint32_t ms) { platform::SleepMs(ms); }

bool SdkEnv::PaceWait(uint32_t ms, const std::atomic<bool>& stop) {
  const uint32_t start = platform::GetTickCount();
  for (;;) {
    if (stop.load()) return true;
    // Measured from the start each round, so a sleep that overruns shortens the later ones instead
    // of adding up.
    const uint32_t passed = platform::TicksSince(start);
    if (passed >= ms) return false;
    platform::SleepMs(ms - passed < 5 ? ms - passed : 5);
  }
}

std::vector<uint32_t> SdkEnv::LocalAddresses() {
  std::vector<uint32_t> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // getifaddrs may list an interface without an address, so the pointer is tested before its
    // family is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
    out.push_back(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
  }
  freeifaddrs(list);
  return out;
}

uint32_t SdkEnv::Now() { return static_cast<uint32_t>(std::time(nullptr)); }

uint32_t SdkEnv::TickMs() { return platform::GetTickCount(); }

namespace {
std::atomic<SdkEnv*> g_testEnv{nullptr};
}

SdkEnv& Env() {
  // Never destroyed: threads that the context joins while the library unloads still use it.
  alignas(SdkEnv) static unsigned char storage[sizeof(SdkEnv)];
  // Placement new into static storage registers no destructor at exit.
  static SdkEnv* real = new (storage) SdkEnv;
  SdkEnv* e = g_testEnv.load();
  return e ? *e : *real;
}

void SetEnvForTest(SdkEnv* env) { g_testEnv = env; }

bool OnLocalSlash24(uint32_t address) {
  for (uint32_t own : Env().LocalAddresses())
    if (SameSlash24(own, address)) return true;
  return false;
}

}  // namespace videorecv
