// The tables of fine_cam_v2's PTZ commands and the talk start's header.
#include "fine_sdk_commands.h"

#include <cstring>

namespace fine {

namespace {

enum ValueKind { kPanSpeed, kTiltSpeed, kZero, kFifty };

// One PTZ action with its codes in two numberings: the fields ending in 1 serve
// kDeviceControlMode, the Other fields each other mode.
struct Row {
  int action;
  int start1, startOther;
  int stop1, stopOther;  // 0: no stop
  ValueKind value;
  bool preset;
};

// Action 11 has no row and so gives no command.
constexpr Row kRows[] = {
    {1, 3, 5, 9, 6, kPanSpeed, false},    {2, 4, 7, 9, 8, kPanSpeed, false},
    {3, 1, 1, 9, 2, kTiltSpeed, false},   {4, 2, 3, 9, 4, kTiltSpeed, false},
    {5, 10, 31, 9, 32, kTiltSpeed, false}, {6, 11, 33, 9, 34, kTiltSpeed, false},
    {7, 28, 63, 0, 0, kZero, true},       {8, 25, 62, 0, 0, kZero, true},
    {9, 13, 37, 9, 38, kFifty, false},    {10, 14, 35, 9, 36, kFifty, false},
    {12, 17, 39, 9, 40, kFifty, false},   {13, 18, 41, 9, 42, kFifty, false},
};

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Finds the action's row and picks the code by mode and stop. Action 9 started outside device
// control gives code 37 with value 50.
std::optional<SdkCommand> BuildSdkCommand(int action, bool stop, int mode, int panSpeed, int tiltSpeed, int parameter,
                                          int presetStart) {
  const bool direct = mode == kDeviceControlMode;
  for (const Row& r : kRows) {
    if (r.action != action) continue;
    SdkCommand c;
    if (stop) {
      // Testing stop1 alone is enough, as both stop codes are 0 in the same rows, those of the
      // presets.
      if (!r.stop1) return std::nullopt;
      c.code = direct ? r.stop1 : r.stopOther;
    } else {
      c.code = direct ? r.start1 : r.startOther;
    }
    c.value = r.value == kPanSpeed ? panSpeed : r.value == kTiltSpeed ? tiltSpeed : r.value == kFifty ? 50 : 0;
    if (r.preset) c.preset = parameter + presetStart;
    return c;
  }
  return std::nullopt;
}

// Orders the two values by code in the device-control numbering: 1 and 2 carry the tilt speed
// second, 3 and 4 the pan speed first, and 25 and 28 put the preset first.
ControlValues DeviceControlValues(const SdkCommand& c) {
  switch (c.code) {
    case 1:
    case 2: return {0, c.value};
    case 3:
    case 4: return {c.value, 0};
    case 25:
    case 28: return {c.preset, c.value};
    default: return {c.value, c.value};
  }
}

ProtocolInput ProtocolCommand(std::string_view deviceType, int address, const SdkCommand& c) {
  ProtocolInput in{c.code, FinePtzCommand{}};
  in.record.address = address;
  if (deviceType.substr(0, 4) == "DOME" && c.code >= 1 && c.code <= 16) {
    // Within 1 to 16 odd codes start a movement and the even code after each stops it, with no pan
    // or tilt set.
    if (c.code % 2 == 0) {
      in.code = 61;
      return in;
    }
    const int v = c.value;
    // Up, down, left, right, then the four diagonals.
    static constexpr int kSigns[8][2] = {{0, 1}, {0, -1}, {-1, 0}, {1, 0}, {-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    // Code 5 gives index 2, {-1, 0}, so speed 30 becomes pan -30 and tilt 0.
    const int* s = kSigns[(c.code - 1) / 2];
    in.code = 60;
    in.record.pan = s[0] * v;
    in.record.tilt = s[1] * v;
    return in;
  }
  if (c.code == 62 || c.code == 63) in.record.preset = c.preset;
  return in;
}

// Dots, slashes and spaces are refused, so an accepted name cannot contain a path.
bool IsProtocolLibraryName(std::string_view t) {
  if (t.empty() || t.size() > 63) return false;
  for (char ch : t)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-'))
      return false;
  return true;
}

std::array<uint8_t, 44> TalkWaveHeader() {
  std::array<uint8_t, 44> h{};
  uint8_t* p = h.data();
  std::memcpy(p, "RIFF", 4);
  // The largest signed 32-bit number; the data size at offset 40 is 36 less, for the header bytes
  // from offset 8 to 44.
  PutU32(p + 4, 2147483647u);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  PutU32(p + 16, 18);
  PutU16(p + 20, 1);
  PutU16(p + 22, 1);
  PutU32(p + 24, 8000);
  // Bytes per second: 8000 samples of 2 bytes on one channel.
  PutU32(p + 28, 16000);
  PutU16(p + 32, 2);
  PutU16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  PutU32(p + 40, 2147483611u);
  return h;
}

}  // namespace fine
