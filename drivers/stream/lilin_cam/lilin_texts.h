// What lilin_cam reads out of the camera's CGI replies and the requests it builds: the model of
// "/server", the stream, port and audio settings, the input states, and the PTZ step commands.
// Pure: text in, values out; a key that is absent or has no number reads as absent.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "devbase/netdev_types.h"

namespace lilin_cam {

// The identification of a 200 reply of "/server": refused when "401" stands anywhere in it,
// else the model text "LILIN - <name>" of the number after "Model=", else nothing.
struct Identity {
  bool refused = false;
  std::optional<std::string> model;
};
Identity IdentifyServerReply(std::string_view reply);
// The model name of a number ("Unknown(<n>)" for one the table does not list).
std::string ModelName(int number);

// "/getstreaming": the frame rate ("outrate="), the video standard ("video_std=", 0 NTSC) and the
// video input resolution ("videoinresolution=", 0 when unreadable).
struct StreamSettings {
  std::optional<int> fps;
  std::optional<int> videoStd;
  int inputResolution = 0;
};
StreamSettings ReadStreamSettings(std::string_view reply);

// The streaming port of "/http.asp": nullopt without an element whose id is "spook_port"
// directly followed by its value attribute; else the decimal value, or 554 when it holds no
// number of a port (1 to 65535).
std::optional<int> SpookPort(std::string_view page);

// "/getaudio": the coding type and the sample-rate code, 0 when absent.
struct AudioSettings {
  int codingType = 0;
  int rateCode = 0;
};
AudioSettings ReadAudioSettings(std::string_view reply);
// Samples per second of a rate code; 0 for a code the cameras do not use.
int SampleRate(int code);

// The picture of the model kind and the input resolution: H.264 720 wide (resolution 0) or 352
// (resolution 2), MJPEG 352 wide for every other case; NTSC heights 480 / 240, PAL 576 / 288.
struct Picture {
  CODEC_TYPE codec;
  int width, height;
};
Picture ChoosePicture(bool h264Model, int inputResolution, bool ntsc);

// The states after "input<i>=" for i = 1 to states.size() into states[i - 1]; states of inputs the
// reply does not name keep their value.
void ReadInputStates(std::string_view reply, std::span<int> states);

// The camera's relative step commands.
enum class PtzCommand {
  kPanLeft, kPanRight, kTiltUp, kTiltDown, kZoomIn, kZoomOut, kSetPreset, kGotoPreset,
  kIrisOpen, kIrisClose, kIrisAutoOn, kIrisAutoOff, kFocusFar, kFocusNear, kFocusAutoOn, kFocusAutoOff,
};
// The request line of a command: preset is the host's 0-based number, the speeds are the steps of
// pan and tilt.
std::string PtzRequest(PtzCommand command, int panSpeed, int tiltSpeed, int preset);
// Iris and focus steps are ended by the stop request after them.
bool PtzNeedsStop(PtzCommand command);
inline constexpr char kPtzStopRequest[] = "GET /control?stop=1 HTTP/1.1";

}  // namespace lilin_cam
