/*
 * Turns numbered PTZ messages into camera requests and plugs them into the settings-file device
 * class. BuildPTZCommand passes its message to FitivisionPtzRequest and returns 0 when that yields
 * no request. The speed setters clamp, store through the base and then post a message of their
 * own, so a speed travels as a separate request and the move requests carry none.
 */
#include "fitivision_device.h"

#include <cstring>

#include "common/ptz_record.h"

namespace fitivision {
namespace {

constexpr int kMaxSpeed = CFitivisionDevice::kConfig.maxSpeed;
constexpr netdev::PtzRecord kPtz{
    .caps = netdev::PtzCapsFirst(6), .pan = {1, kMaxSpeed, 2}, .tilt = {1, kMaxSpeed, 2}, .presets = 8};

// Zero passes through unchanged: 7 gives 3, -4 gives 1, 0 stays 0.
int ClampSpeed(int speed) { return speed > kMaxSpeed ? kMaxSpeed : speed < 0 ? 1 : speed; }

}  // namespace

std::optional<std::string> FitivisionPtzRequest(int message, int stop, int parameter) {
  if (stop) return std::nullopt;
  const std::string move = "cgi/admin/ptctrl.cgi?action=";
  const std::string update = "cgi/admin/param.cgi?action=update&group=PanTilt&";
  static constexpr const char* kSpeeds[] = {"slow", "medium", "fast"};
  switch (message) {
    case 1:
      return move + "move&Cmd=left";
    case 2:
      return move + "move&Cmd=right";
    case 3:
      return move + "move&Cmd=up";
    case 4:
      return move + "move&Cmd=down";
    case 5:
      return move + "zoom&Cmd=in";
    case 6:
      return move + "zoom&Cmd=out";
    case 7:
      // Presets count from 0 here and from 1 in the request: parameter 2 names Position3.
      return update + "Position" + std::to_string(parameter + 1) + "=";
    case 8:
      return move + "move&Cmd=Position" + std::to_string(parameter + 1);
    case kPanSpeedMessage:
    case kTiltSpeedMessage:
      // Keeps the index parameter - 1 inside the three kSpeeds names; speed 2 picks "medium".
      if (parameter < 1 || parameter > kMaxSpeed) return std::nullopt;
      return update + (message == kPanSpeedMessage ? "PanSpeed=" : "TiltSpeed=") + kSpeeds[parameter - 1];
    default:
      return std::nullopt;
  }
}

CFitivisionDevice::CFitivisionDevice() : ini::CIniCamDevice(kConfig) {}

void CFitivisionDevice::SetPanSpeed(int speed) {
  speed = ClampSpeed(speed);
  CIniCamDevice::SetPanSpeed(speed);
  PtzWorker().PostAlways(kPanSpeedMessage, speed);
}

void CFitivisionDevice::SetTiltSpeed(int speed) {
  speed = ClampSpeed(speed);
  CIniCamDevice::SetTiltSpeed(speed);
  PtzWorker().PostAlways(kTiltSpeedMessage, speed);
}

int CFitivisionDevice::BuildPTZCommand(int message, int stop, std::string* out, int parameter) {
  auto request = FitivisionPtzRequest(message, stop, parameter);
  // Without a request *out keeps its old content.
  if (!request) return 0;
  *out = std::move(*request);
  return 1;
}

void CFitivisionDevice::FillPtzInfo(_tagPTZINFO* info) {
  netdev::WritePtzInfo(kPtz, info);
}

}  // namespace fitivision
