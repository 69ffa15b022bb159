/*
 * Turns camera replies into values and PTZ commands into request lines, keeping no state between
 * calls. Replies made of key=number pairs are read through NumberAfter, while SpookPort walks the
 * HTML of its page by hand. ModelName and SampleRate look codes up in constant tables, and
 * ChoosePicture maps model kind, resolution and video standard to a picture. For PTZ, one table
 * row per command decides both the request text and whether a stop has to follow.
 */
#include "lilin_texts.h"

#include <cctype>
#include <cstdio>

#include "common/cgi_exchange.h"

namespace lilin_cam {
namespace {

using netdev::NumberAfter;

struct ModelEntry {
  int number;
  const char* name;
};
// The numbers have gaps, and one without a row, such as 6, comes out as "Unknown(6)". 23 to 25
// share a name, so a name does not lead back to one number.
constexpr ModelEntry kModels[] = {
    {2, "PVS-1020"},
    {3, "PDR-400IP"},
    {4, "PIH-036/038IP"},
    {5, "IPS 0 and 1 Series(H.264)"},
    {7, "PDR-6040"},
    {8, "PDR-6080"},
    {9, "PDR-6160"},
    {10, "IPS 2 Series(H.264)"},
    {11, "VS012 (H.264)"},
    {13, "IPS 3 Series(H.264)"},
    {14, "MI 0 and 1 Series(H.264)"},
    {15, "IPR4 Series(H.264)"},
    {18, "IPD552 EX"},
    {23, "DVR004"},
    {24, "DVR004"},
    {25, "DVR004"},
};

struct RateEntry {
  int code, rate;
};
constexpr RateEntry kRates[] = {{0, 44100}, {1, 48000}, {2, 32000}, {5, 24000}, {6, 16000}, {8, 8000}};

enum class Form { kControl, kPreset, kCamera };
enum class Step { kFixed, kPan, kTilt };  // the value itself, or the pan or tilt speed times it
// value carries the direction of a step in its sign; in kPan and kTilt rows it is multiplied by
// the host's speed, in kFixed rows it is sent as it stands.
struct PtzEntry {
  PtzCommand command;
  Form form;
  const char* key;
  Step step;
  int value;
  bool stop;
};
constexpr PtzEntry kPtz[] = {
    {PtzCommand::kPanLeft, Form::kControl, "rpan", Step::kPan, -1, false},
    {PtzCommand::kPanRight, Form::kControl, "rpan", Step::kPan, 1, false},
    {PtzCommand::kTiltUp, Form::kControl, "rtilt", Step::kTilt, 1, false},
    {PtzCommand::kTiltDown, Form::kControl, "rtilt", Step::kTilt, -1, false},
    {PtzCommand::kZoomIn, Form::kControl, "rzoom", Step::kFixed, -2, false},
    {PtzCommand::kZoomOut, Form::kControl, "rzoom", Step::kFixed, 2, false},
    {PtzCommand::kSetPreset, Form::kPreset, "set_preset", Step::kFixed, 0, false},
    {PtzCommand::kGotoPreset, Form::kPreset, "goto_preset", Step::kFixed, 0, false},
    {PtzCommand::kIrisOpen, Form::kCamera, "iris", Step::kFixed, 1, true},
    {PtzCommand::kIrisClose, Form::kCamera, "iris", Step::kFixed, -1, true},
    {PtzCommand::kIrisAutoOn, Form::kCamera, "autoiris", Step::kFixed, 1, false},
    {PtzCommand::kIrisAutoOff, Form::kCamera, "autoiris", Step::kFixed, -1, false},
    {PtzCommand::kFocusFar, Form::kCamera, "focus", Step::kFixed, 1, true},
    {PtzCommand::kFocusNear, Form::kCamera, "focus", Step::kFixed, -1, true},
    {PtzCommand::kFocusAutoOn, Form::kCamera, "autofocus", Step::kFixed, 1, false},
    {PtzCommand::kFocusAutoOff, Form::kCamera, "autofocus", Step::kFixed, -1, false},
};

// Each PtzCommand has a row, so the first row is returned only for a value outside the
// enumeration. A new command needs its row here, or it would pan left.
const PtzEntry& Entry(PtzCommand command) {
  for (const PtzEntry& e : kPtz)
    if (e.command == command) return e;
  return kPtz[0];
}

}  // namespace

std::string ModelName(int number) {
  for (const ModelEntry& m : kModels)
    if (m.number == number) return m.name;
  return "Unknown(" + std::to_string(number) + ")";
}

Identity IdentifyServerReply(std::string_view reply) {
  Identity id;
  // Tested before the model number, so a refusal and a model never come together: "Model=13 401"
  // is refused and yields no model.
  if (reply.find("401") != std::string_view::npos) {
    id.refused = true;
    return id;
  }
  if (const auto number = NumberAfter(reply, "Model=")) id.model = "LILIN - " + ModelName(*number);
  return id;
}

StreamSettings ReadStreamSettings(std::string_view reply) {
  StreamSettings s;
  // These two stay optional because 0 is a real reading: video_std=0 means NTSC, an absent key
  // means unknown.
  s.fps = NumberAfter(reply, "outrate=");
  s.videoStd = NumberAfter(reply, "video_std=");
  s.inputResolution = NumberAfter(reply, "videoinresolution=").value_or(0);
  return s;
}

std::optional<int> SpookPort(std::string_view page) {
  constexpr std::string_view kId = "id=\"spook_port\"";
  const size_t at = page.find(kId);
  if (at == std::string_view::npos) return std::nullopt;
  size_t p = at + kId.size();
  while (p < page.size() && std::isspace(static_cast<unsigned char>(page[p]))) ++p;
  constexpr std::string_view kValue = "value=";
  // p is at most page.size(), so substr cannot throw; a page cut off here gives a shorter piece
  // that fails the comparison.
  if (page.substr(p, kValue.size()) != kValue) return std::nullopt;
  p += kValue.size();
  if (p < page.size() && (page[p] == '"' || page[p] == '\'')) ++p;
  long port = 0;
  size_t digits = 0;
  // Stopping at six digits, one more than 65535 has, keeps port from overflowing on a number of
  // any length.
  while (p < page.size() && digits < 6 && std::isdigit(static_cast<unsigned char>(page[p]))) {
    port = port * 10 + (page[p++] - '0');
    ++digits;
  }
  // "65536" fails on its range, an empty value on having no digits, and six digits are refused
  // whatever they add up to, leading zeros included.
  if (digits == 0 || digits == 6 || port < 1 || port > 65535) return 554;
  return static_cast<int>(port);
}

AudioSettings ReadAudioSettings(std::string_view reply) {
  AudioSettings a;
  a.codingType = NumberAfter(reply, "audio_coding_type=").value_or(0);
  // An absent rate reads as code 0, which SampleRate turns into 44100, not into its "unknown"
  // result of 0.
  a.rateCode = NumberAfter(reply, "audio_sample_rate=").value_or(0);
  return a;
}

int SampleRate(int code) {
  for (const RateEntry& r : kRates)
    if (r.code == code) return r.rate;
  return 0;
}

Picture ChoosePicture(bool h264Model, int inputResolution, bool ntsc) {
  if (h264Model && inputResolution == 0) return {CODEC_H264, 720, ntsc ? 480 : 576};
  if (h264Model && inputResolution == 2) return {CODEC_H264, 352, ntsc ? 240 : 288};
  // An H.264 model with another resolution, such as 1, also ends here and gets MJPEG.
  return {CODEC_MJPEG, 352, ntsc ? 240 : 288};
}

// The "=" belongs to the key, so "input1=" does not match "input11=".
void ReadInputStates(std::string_view reply, std::span<int> states) {
  for (size_t i = 0; i < states.size(); ++i)
    if (const auto state = NumberAfter(reply, "input" + std::to_string(i + 1) + "=")) states[i] = *state;
}

std::string PtzRequest(PtzCommand command, int panSpeed, int tiltSpeed, int preset) {
  const PtzEntry& e = Entry(command);
  char line[160];
  switch (e.form) {
    case Form::kControl: {
      // The speeds are the host's as given; 64-bit so that negating one cannot overflow.
      const long long speed = e.step == Step::kPan ? panSpeed : e.step == Step::kTilt ? tiltSpeed : 1;
      // Pan speed 3 with value -1 gives rpan=-3; zoom has speed 1, so its value goes out
      // unchanged.
      std::snprintf(line, sizeof line, "GET /control?camid=1&%s=%lld HTTP/1.1", e.key, speed * e.value);
      break;
    }
    case Form::kPreset: {
      // Widened before the addition, so preset 2147483647 becomes 2147483648 instead of
      // overflowing.
      const long long n = static_cast<long long>(preset) + 1;
      if (command == PtzCommand::kSetPreset)
        std::snprintf(line, sizeof line, "GET /ptzpreset?camid=1&set_preset=%lld&set_presetname=rqpreset%02lld HTTP/1.1",
                      n, n);
      else
        std::snprintf(line, sizeof line, "GET /ptzpreset?camid=1&goto_preset=%lld HTTP/1.1", n);
      break;
    }
    case Form::kCamera:
      std::snprintf(line, sizeof line, "GET /camera?camid=1&%s=%d HTTP/1.1", e.key, e.value);
      break;
  }
  return line;
}

bool PtzNeedsStop(PtzCommand command) { return Entry(command).stop; }

}  // namespace lilin_cam
