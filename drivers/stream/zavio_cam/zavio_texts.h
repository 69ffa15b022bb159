// What zavio_cam reads out of the camera's "root."-prefixed parameter replies and its push stream's
// status line, and the requests it builds. Pure: text in, values out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "devbase/netdev_types.h"

namespace zavio {

// The identification of a 200 reply: refused when "ERROR" stands anywhere in it; else the model
// text "ZAVIO - <product number up to its first '-'>", or nothing without a product number.
struct Identity {
  bool refused = false;
  std::optional<std::string> model;
};
Identity IdentifyProductReply(std::string_view reply);

// The stream settings of the Audio, Image and General.Network groups; each absent key is absent.
struct StreamSettings {
  std::optional<int> mpeg4Port, mjpegPort, rtspPort;
  std::optional<std::pair<int, int>> resolution;
  std::optional<int> rtspEnabled;
  // The audio codec the encoding word names; absent for a word it does not know (the codec stays)
  // and when the key is missing.
  std::optional<CODEC_TYPE> audioCodec;
};
StreamSettings ReadStreamSettings(std::string_view reply);

// The status line of the push stream's reply among the bytes received so far: kNeedMore until
// it is whole; kFound with the code (200, 401, 404, or 0 for any other) and the bytes up to and
// with its CR LF; kFailed when no "HTTP/1.0 " or "HTTP/1.1 " begins within the first 10,240
// bytes or its line does not end within 32 bytes after it.
struct StatusLine {
  enum class State { kNeedMore, kFound, kFailed } state = State::kNeedMore;
  int code = 0;
  size_t consumed = 0;
};
StatusLine ParseStreamStatus(std::span<const uint8_t> bytes);

// The kind of a part by the first bytes of its Content-Type value: "video" MPEG-4, "image" MJPEG,
// "audio" audio; nullopt for anything else.
enum class PartKind { kMpeg4, kMjpeg, kAudio };
std::optional<PartKind> PartKindOf(std::string_view contentType);

// The request that asks for the push stream (ending with its empty line).
std::string BuildStreamRequest(std::string_view path, std::string_view host, int port);

inline constexpr int kPresetCount = 48;
using PresetNames = std::array<std::string, kPresetCount>;
// Every preset's label ("root.PTZ.PresetPos.P<i>.Label="): "None" when it begins so or holds no
// word, else its word (at most 31 characters); presets without the key stay empty.
void ReadPresetNames(std::string_view reply, PresetNames* names);

// The camera's operator requests (request line and headers, without the empty line).
enum class PtzOp {
  kTiltUp, kTiltDown, kPanLeft, kPanRight, kZoomIn, kZoomOut, kFocusNear, kFocusFar,
  kPanSpeed, kTiltSpeed, kSetPreset, kGotoPreset,
};
// value: the speed (speeds) or the preset number (kSetPreset); name: the stored label of the
// preset (kGotoPreset), percent-encoded into the request. nullopt for a name holding CR or LF.
std::optional<std::string> PtzRequest(PtzOp op, int value, std::string_view name);

inline constexpr char kUserAgent[] = "User-Agent: KorvelVision (www.korvelvision.example)";

}  // namespace zavio
