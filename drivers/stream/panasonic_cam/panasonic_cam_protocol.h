// The two Panasonic camera series' protocol without the device object: identification replies,
// what a model text says about the stream, the values of the cameras' "Label:value" replies, the
// request texts, the stream profile list and the PTZ paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devbase/netdev_types.h"

namespace panasonic_cam {

// 1: the "Get?Func=" series at the web root; 2: the "/cgi-bin/" series with its session numbers.
enum Series : int { kSeries1 = 1, kSeries2 = 2 };

// The model of an identification reply: the word after "ModelName:" when that label is there,
// else the word after "NAME="; at most 31 characters. nullopt when neither gives a word.
std::optional<std::string> ParseModelReply(std::string_view reply);

// What the model text given to Connect (a supported-model entry, "BB-HCM735(MJPEG 640x480)")
// says about the stream.
struct ModelSetting {
  bool bb = false;        // "BB-" at the start
  std::string codecName;  // "MJPEG", "MPEG4" or "H.264" of a "BB-" text; empty without one
  CODEC_TYPE codec = CODEC_MJPEG;
  int width = 0, height = 0;    // 0 when the text gives none (the camera's own size is asked)
  bool sizeFromModel = false;   // a "BB-" text gave the size
  bool continuousPush = false;  // "BB-HCM100", "BL-C30": the server-push path
  int frameRate = 15;
};
ModelSetting ParseModelText(std::string_view model);

// The ValidResolution check of a "BB-" setting: true when the answer lists the size ("640x480")
// and the codec name.
bool SettingListed(std::string_view answer, const ModelSetting& setting);
// The warning text of a setting the camera does not list (camera id counted from 0).
std::string InvalidSettingWarning(const ModelSetting& setting, int cameraId);

// The number after label in a reply ("RTSPPortNo:", "UID=", "Data:"): blanks, a sign, digits.
// nullopt when the label is missing or no number follows it, or it does not fit an int.
std::optional<int> ReplyNumber(std::string_view reply, std::string_view label);
// An RTSP port of a reply: the number when it is a port (1..65535).
std::optional<int> ReplyPort(std::string_view reply, std::string_view label);
// The picture size of an ImageTransfer "PResolution:" code; nullopt for an unknown code.
std::optional<std::pair<int, int>> ResolutionOfCode(int code);

// Request texts, each line ended by CR LF and the header block by an empty line.
std::string Series1VideoRequest(bool continuousPush, int width, int height,
                                std::string_view basicCredentials);
std::string Series1AudioRequest(std::string_view basicCredentials);
std::string Series2VideoRequest(int frameRate, int width, int uid);
std::string Series2AudioRequest(int uid);
// The keep-alive request line and headers (without the final empty line and the authorization,
// which the HTTP connection adds): mode "jpeg" or "audio".
std::string KeepAliveRequest(std::string_view mode, int uid, std::string_view host);
inline constexpr const char* kKeepAliveAgent = "KorvelVision( http://www.korvellab.com )";

// The stream profiles of the supported-model list for a model: every entry whose bare name
// (framework A's GetBareModelName) is bareName gives the text inside its parentheses ("(" up to
// the last ")"); the scan ends at a matching entry without "(". With filter, a profile is kept
// only when ProfileMatchesAnswer holds.
std::vector<std::string> BuildProfileList(const std::vector<std::string>& models, std::string_view bareName,
                                          std::string_view answer, bool filter);
// The profile's first two words ("MJPEG 640x480") on one line of the answer (lines end at CR LF).
bool ProfileMatchesAnswer(std::string_view name, std::string_view answer);

// The PTZ worker's request of an action: 1 and the path (method 2 for the preset store, whose text
// after '?' is the POST body), 0 for a stop or an action without a request.
int BuildPtzPath(unsigned action, int stop, int parameter, int presetStartIndex, std::string* path,
                 int* method);
// The capability record: pan, tilt and presets, speeds 0..63 (32), 8 presets.
void FillPtzInfo(_tagPTZINFO* info);
inline constexpr int kPresetStartIndex = 1;

}  // namespace panasonic_cam
