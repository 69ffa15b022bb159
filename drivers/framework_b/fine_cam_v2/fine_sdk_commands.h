// What fine_cam_v2 hands its maker's SDK, as pure functions: the PTZ commands of the worker's
// actions, the device-control values, the protocol library's record (the dome mapping), the
// protocol library's name, and the wave header of each talk start.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nvssdk/nvssdk.h"

namespace fine {

// Control mode 1 sends by NetClient_DeviceCtrlEx; any other by a protocol library.
inline constexpr int kDeviceControlMode = 1;

struct SdkCommand {
  int code = 0;
  int value = 0;
  int preset = 0;
};

// The command of a worker action (stop 0) or of its stop (stop 1); nullopt when there is nothing
// to send (the speed actions, the actions without a command, a stop of a preset).
std::optional<SdkCommand> BuildSdkCommand(int action, bool stop, int mode, int panSpeed, int tiltSpeed, int parameter,
                                          int presetStart);

// NetClient_DeviceCtrlEx's two values of a command.
struct ControlValues {
  int first, second;
};
ControlValues DeviceControlValues(const SdkCommand& command);

// The code and the record a protocol library gets for a command: a device type starting "DOME"
// turns the codes 1 to 16 into its move (60, with pan and tilt) and stop (61); the preset codes
// 62 and 63 carry the preset; everything after the address starts zeroed.
struct ProtocolInput {
  int code;
  FinePtzCommand record;
};
ProtocolInput ProtocolCommand(std::string_view deviceType, int address, const SdkCommand& command);

// A device type names a protocol library only when it is 1 to 63 of [A-Za-z0-9_-]: a text from
// the device never reaches the file system otherwise ("../x" loads nothing).
bool IsProtocolLibraryName(std::string_view deviceType);

// The 44 bytes sent at each talk start: a PCM wave header of 8000 Hz, 16 bits, one channel, with
// the "fmt " length field 18 as the camera expects it.
std::array<uint8_t, 44> TalkWaveHeader();

}  // namespace fine
