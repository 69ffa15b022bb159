// The EverFocus XML command interface: request lines, the values read from its replies, and the
// serial-protocol PTZ texts carried by command 00080101. Pure functions over texts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "devbase/netdev_types.h"

namespace everfocus {

// "GET /cgi-bin/cgiStream?video=2&xml=<CMD>" code elements "</CMD> HTTP/1.1".
std::string CommandRequest(std::string_view code, std::string_view elements = {});

// The session id after "<CID>" up to the next "<".
struct SessionId {
  enum class State { kAbsent, kEmpty, kUnsafe, kFound } state = State::kAbsent;
  std::string id;  // kFound: at most 63 characters
};
// An id that would not stay one token of a request line (anything but letters, digits and
// "-._~") is kUnsafe.
SessionId ParseSessionId(std::string_view reply);

// The text after "<MODELNAME>" up to the next "<", kept to 31 characters; nullopt without one.
std::optional<std::string> ParseModelName(std::string_view reply);

struct StreamEntry {
  bool found = false;  // "<STREAMID>n" is in the reply
  int enabled = 0;
  CODEC_TYPE codec = CODEC_UNKNOWN;
  int width = 0, height = 0;
  int framesPerSecond = 0;
};
// Streams 1 to 4 of the stream-settings reply; an entry not found keeps its zero values.
std::array<StreamEntry, 4> ParseStreamTable(std::string_view reply);

// "<BRIGHTNESS>", "<SATURATION>", "<CONTRAST>", "<HUE>" read as "=%d", by image property
// (0 contrast, 1 brightness, 2 saturation, 3 hue).
std::array<std::optional<int>, 4> ParseImageValues(std::string_view reply);

// ---- PTZ texts ----
inline constexpr int kPtzAddress = 0xFA;
// "<TEXT>0xAA:0xCC:0x20:0x00:0xVV:0x00:0xSS</TEXT>", each byte its low eight bits, the checksum
// the low seven bits of the sum of the first six bytes.
std::string FormatPtzBytes(int address, int code, int value);

// Worker messages of the PTZ operations.
enum PtzMessage : unsigned {
  kPanLeft = 1, kPanRight, kTiltUp, kTiltDown, kZoomIn, kZoomOut, kFocusNear, kFocusFar, kIrisOpen, kIrisClose,
  kSetPreset, kGotoPreset,
};
// The start text of a message (speeds 0 to 23, presetValue n + 1); nullopt outside 1 to 12.
std::optional<std::string> PtzStartText(unsigned message, int panSpeed, int tiltSpeed, int presetValue);
// The stop text of a move (1 to 10); nullopt for presets and others.
std::optional<std::string> PtzStopText(unsigned message);
// Speeds as the camera takes them: above 23 is 23, below 0 is 1.
inline int ClampPtzSpeed(int speed) { return speed > 23 ? 23 : (speed < 0 ? 1 : speed); }

}  // namespace everfocus
