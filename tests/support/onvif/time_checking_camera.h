// What the tests of the WS-Security token's time share: the cameras that check it (the fake ONVIF
// device set up as one), this machine's clocks moved on by hand for an object that lives through a
// long connection in a short test, and the judgement of the requests a camera received.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fake_onvif_device.h"
#include "platform/system_time.h"

namespace netdev_test {

// A camera that refuses a token whose Created is more than a few seconds off its clock.
struct TimeCheckingCamera {
  const char* name;
  int64_t offsetS;  // its clock from this machine's
  bool guarded;     // GetSystemDateAndTime asks for the login too, so the camera never tells its time
};
// One an hour off this machine's clock that tells its time (ONVIF leaves GetSystemDateAndTime
// open), one on this machine's clock that does not.
inline constexpr TimeCheckingCamera kTimeCheckingCameras[] = {{"HourOff", -3600, false}, {"GuardedTime", 0, true}};

// Sets the fake up as that camera with the login admin/pw: WS-Security with a tolerance of
// windowS seconds; with alsoBasic a valid Basic header is accepted in place of a token.
void MakeTimeChecking(FakeOnvifDevice* camera, const TimeCheckingCamera& kind, int windowS, bool alsoBasic = false);

// The requests a camera received, judged.
struct TokenReport {
  size_t requests = 0;  // SOAP requests judged
  size_t dated = 0;     // of them, with a token whose Created could be read
  int64_t largestS = 0; // the token offset (Created minus the camera's clock) farthest from zero
  int64_t lastS = 0;    // the last one
  size_t refused = 0;   // refused by the camera, but for a guarded camera's unsigned GetSystemDateAndTime
  std::vector<std::string> refusedOperations;  // each once, in order
  std::string sequence;  // " Operation(offset)" for each, "!" after a refused one
};
// Only SOAP requests count (a maker's CGI request to the same port is not judged); a guarded
// camera refusing the unsigned GetSystemDateAndTime is the camera's way, not a refusal of the
// driver.
TokenReport JudgeTokens(const std::vector<SoapRequestRecord>& requests, const TimeCheckingCamera& kind);

// This machine's monotonic (milliseconds) and UTC clocks, moved on by MoveClocksOn; for
// DeviceClock::Sources. Any thread.
int64_t MovedSteadyMs();
SYSTEMTIME MovedWallUtc();
void MoveClocksOn(int64_t ms);
// Back to no move.
void ResetMovedClocks();

}  // namespace netdev_test
