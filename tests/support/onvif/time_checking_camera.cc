/*
 * Sets up a fake camera that checks the time of login tokens, sums up how the tokens of recorded
 * requests fared, and keeps an offset by which tests move time without waiting. The steady and
 * wall clocks here add the same offset, so they move together.
 */
#include "time_checking_camera.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

#include "platform/win_time.h"

namespace netdev_test {

namespace {
std::atomic<int64_t> g_movedMs{0};
}  // namespace

void MakeTimeChecking(FakeOnvifDevice* camera, const TimeCheckingCamera& kind, int windowS, bool alsoBasic) {
  camera->SetClockFromMachine(kind.offsetS);
  camera->RequireWsSecurity("admin", "pw", alsoBasic);
  camera->RejectCreatedOffBy(windowS);
  if (kind.guarded) camera->GuardSystemDateAndTime();
}

TokenReport JudgeTokens(const std::vector<SoapRequestRecord>& requests, const TimeCheckingCamera& kind) {
  TokenReport out;
  for (const SoapRequestRecord& r : requests) {
    if (r.operation.empty()) continue;
    ++out.requests;
    // A refused token dated seven seconds behind reads " GetProfiles(-7)!".
    out.sequence += " " + r.operation;
    int64_t offset = 0;
    if (r.hasWsSecurity && TokenOffsetSeconds(r, &offset)) {
      ++out.dated;
      out.lastS = offset;
      // Compared by size but kept with its sign: after 2, -5 replaces it, and a later 5 does not.
      if (std::llabs(offset) > std::llabs(out.largestS)) out.largestS = offset;
      out.sequence += "(" + std::to_string(offset) + ")";
    }
    // A guarded camera refuses an unsigned time request by design, so that refusal is not counted.
    const bool cameraWay = kind.guarded && r.operation == "GetSystemDateAndTime" && !r.hasWsSecurity;
    if (!r.refused || cameraWay) continue;
    ++out.refused;
    out.sequence += "!";
    auto& ops = out.refusedOperations;
    if (std::find(ops.begin(), ops.end(), r.operation) == ops.end()) ops.push_back(r.operation);
  }
  return out;
}

int64_t MovedSteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + g_movedMs.load();
}

SYSTEMTIME MovedWallUtc() {
  // File times count 100 ns units, 10000 to a millisecond.
  return platform::FileTimeToSystemTime(platform::NowFileTimeUtc() + static_cast<uint64_t>(g_movedMs.load()) * 10000);
}

void MoveClocksOn(int64_t ms) { g_movedMs += ms; }

void ResetMovedClocks() { g_movedMs = 0; }

}  // namespace netdev_test
