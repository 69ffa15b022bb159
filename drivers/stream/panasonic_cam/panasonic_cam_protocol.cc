/*
 * Turns camera replies and model texts into checked values, and values into request texts, with no
 * state kept between calls. A model text becomes a ModelSetting, whose size, frame rate and push
 * flag are the kind of values the video request builders take. The same setting can be compared
 * with the camera's list of valid resolutions, and that kind of answer also filters the profile
 * list. Sizes read from a model text are stored only after IsPictureSize accepts them; a missing
 * reply value comes back as nullopt.
 */
#include "panasonic_cam_protocol.h"

#include <cstdio>
#include <cstring>

#include "common/multipart_reader.h"
#include "common/ptz_record.h"
#include "common/reply_readers.h"
#include "framework_a/model_names.h"

namespace panasonic_cam {

namespace {

// Left, right, up, down and zoom out.
constexpr netdev::PtzRecord kPtz{
    .caps = netdev::PtzCapsAt({0, 1, 2, 3, 5}), .pan = {0, 63, 32}, .tilt = {0, 63, 32}, .presets = 8};

bool Has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The word after label (spaces and tabs skipped; the word stays on the label's line and ends at a
// NUL), at most 31 characters.
std::optional<std::string> LabelWord(std::string_view reply, std::string_view label) {
  const auto value = netdev::DelimitedValue(reply, label, "", std::nullopt);
  if (!value) return std::nullopt;
  // The length 1 is needed: a view made from the plain literal would end before the NUL and hold
  // nothing to cut at.
  const std::string_view word = netdev::CutAtAny(*value, std::string_view("\0", 1));
  // An empty word counts as no model, so a returned string has 1 to 31 characters.
  if (word.empty()) return std::nullopt;
  return std::string(word.substr(0, 31));
}

// "(<codec> %dx%d" at text: both numbers, each a picture side.
bool ReadSize(std::string_view text, std::string_view opening, int* width, int* height) {
  if (text.substr(0, opening.size()) != opening) return false;
  // sscanf needs a terminated string, and a view into a longer text has no end of its own.
  const std::string rest(text.substr(opening.size()));
  int w = 0, h = 0;
  if (std::sscanf(rest.c_str(), "%dx%d", &w, &h) != 2 || !IsPictureSize(w, h)) return false;
  *width = w;
  *height = h;
  return true;
}

}  // namespace

std::optional<std::string> ParseModelReply(std::string_view reply) {
  // The label decides, not the word: a reply with "ModelName:" but no word after it gives nullopt
  // and "NAME=" is not tried.
  if (Has(reply, "ModelName:")) return LabelWord(reply, "ModelName:");
  return LabelWord(reply, "NAME=");
}

ModelSetting ParseModelText(std::string_view model) {
  ModelSetting s;
  if (model.substr(0, 3) == "BB-") {
    s.bb = true;
    static constexpr std::pair<const char*, CODEC_TYPE> kCodecs[] = {
        {"MJPEG", CODEC_MJPEG}, {"MPEG4", CODEC_MPEG4}, {"H.264", CODEC_H264}};
    // The first table entry found wins when a text names more than one codec.
    for (const auto& [name, codec] : kCodecs)
      if (Has(model, name)) {
        s.codecName = name;
        s.codec = codec;
        break;
      }
    // The size stands after the model number, as in "BB-HCM735(MJPEG 640x480)".
    constexpr size_t kModelNumberLength = 9;
    const std::string opening = "(" + s.codecName + " ";
    // "BB-HCM735(MJPEG 640x480)": the text from index 9 on starts with "(MJPEG ", and "640x480)"
    // gives 640 and 480. If the parenthesis is not exactly at index 9, the size falls back to
    // 320x240 while a codec found above is kept. The length test also keeps substr from throwing
    // on a short text.
    if (!s.codecName.empty() && model.size() > kModelNumberLength &&
        ReadSize(model.substr(kModelNumberLength), opening, &s.width, &s.height)) {
      s.sizeFromModel = true;
    } else {
      if (s.codecName.empty()) s.codec = CODEC_MJPEG;
      s.width = 320;
      s.height = 240;
    }
    // Comes after the codec table so that the push path is MJPEG whatever the text named; the size
    // found above stays.
    if (Has(model, "BB-HCM100")) {
      s.continuousPush = true;
      s.codec = CODEC_MJPEG;
    }
    return s;
  }
  // No size is read here, so width and height stay 0, which means the camera's own size.
  if (Has(model, "BL-C30")) {
    s.continuousPush = true;
    s.codec = CODEC_MJPEG;
  } else if (model.substr(0, 3) == "WV-") {
    if (Has(model, "JPEG")) {
      s.codec = CODEC_MJPEG;
      s.frameRate = 15;
      const size_t at = model.find("(JPEG");
      int w = 0, h = 0, fps = 0;
      // The count tells how far the text matched: "(JPEG 640x480 fps:10)" gives 3 and a rate of
      // 10, "(JPEG 640x480)" gives 2 and keeps 15. A rate outside 1..120 also keeps 15.
      const int read = at == std::string_view::npos ? 0
                                                    : std::sscanf(std::string(model.substr(at)).c_str(),
                                                                  "(JPEG %dx%d fps:%d)", &w, &h, &fps);
      if (read >= 2 && IsPictureSize(w, h)) {
        s.width = w;
        s.height = h;
        if (read == 3 && fps > 0 && fps <= 120) s.frameRate = fps;
      } else {
        s.width = 320;
        s.height = 240;
      }
    } else {
      s.codec = CODEC_MPEG4;
    }
  }
  return s;
}

bool SettingListed(std::string_view answer, const ModelSetting& setting) {
  const std::string size = std::to_string(setting.width) + "x" + std::to_string(setting.height);
  // Size and codec are searched separately and may stand on different lines, unlike in
  // ProfileMatchesAnswer. An empty codec name is found in any answer.
  return Has(answer, size) && Has(answer, setting.codecName);
}

std::string InvalidSettingWarning(const ModelSetting& setting, int cameraId) {
  char text[256];
  std::snprintf(
      text, sizeof text,
      "The video setting(codec:%s, Resolution:%dx%d) in Channel %d is invalid, it should select a valid "
      "settings.",
      setting.codecName.c_str(), setting.width, setting.height, cameraId + 1);
  return text;
}

std::optional<int> ReplyNumber(std::string_view reply, std::string_view label) {
  const size_t at = reply.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = reply.substr(at + label.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  // Line ends are not skipped before the number, so a label with nothing after it does not pick up
  // the next line's value.
  size_t n = 0;
  while (n < rest.size() && !IsBlank(rest[n])) ++n;
  return netdev::ParseHeaderInt(rest.substr(0, n));
}

std::optional<int> ReplyPort(std::string_view reply, std::string_view label) {
  const auto port = ReplyNumber(reply, label);
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return port;
}

std::optional<std::pair<int, int>> ResolutionOfCode(int code) {
  static constexpr std::pair<int, int> kSizes[] = {{640, 480}, {320, 240}, {160, 120}, {1280, 1024}};
  // The code is the table index, so this test must change together with the table; code 1 gives
  // 320x240.
  if (code < 0 || code > 3) return std::nullopt;
  return kSizes[code];
}

std::string Series1VideoRequest(bool continuousPush, int width, int height,
                                std::string_view basicCredentials) {
  // Holds the request line even with the longest int values; the credentials have no known length
  // and are appended outside it.
  char line[160];
  std::snprintf(line, sizeof line,
                continuousPush
                    ? "GET /cgi-bin/nphContinuousServerPush?Resolution=%dx%d&Quality=Standard HTTP/1.1\r\n"
                    : "GET /nphMotionJpeg?&Resolution=%dx%d&Quality=Standard HTTP/1.1\r\n",
                width, height);
  return std::string(line) + "Authorization: Basic " + std::string(basicCredentials) +
         "\r\nUserAgent: Korvellab\r\nAccept: text/html, image/jpeg\r\nConnection: keep-alive\r\n\r\n";
}

std::string Series1AudioRequest(std::string_view basicCredentials) {
  return "GET /nphAudio?Mode=Mixed HTTP/1.1\r\nAuthorization: Basic " + std::string(basicCredentials) +
         "\r\nUserAgent: Korvellab\r\nConnection: keep-alive\r\n\r\n";
}

// The camera gets the width alone as its resolution: 640x480 is asked for as "resolution=640".
std::string Series2VideoRequest(int frameRate, int width, int uid) {
  char line[192];
  std::snprintf(
      line, sizeof line,
      "GET /cgi-bin/jpeg?connect=start&framerate=%d&resolution=%d&vmdinfo=none&UID=%d HTTP/1.1\r\n\r\n",
      frameRate, width, uid);
  return line;
}

std::string Series2AudioRequest(int uid) {
  return "GET /cgi-bin/audio?connect=start&protocol=http&UID=" + std::to_string(uid) + " HTTP/1.1\r\n\r\n";
}

std::string KeepAliveRequest(std::string_view mode, int uid, std::string_view host) {
  return "GET /cgi-bin/keep_alive?mode=" + std::string(mode) + "&protocol=http&UID=" + std::to_string(uid) +
         " HTTP/1.1\r\nUser-Agent: " + kKeepAliveAgent + "\r\nHost: " + std::string(host);
}

bool ProfileMatchesAnswer(std::string_view name, std::string_view answer) {
  // The first two words of the name.
  std::string_view rest = name;
  // A name of one word leaves the second view empty, and every line contains an empty text, so
  // such a profile is matched by its first word alone.
  std::string_view words[2];
  for (auto& w : words) {
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    size_t n = 0;
    while (n < rest.size() && !IsBlank(rest[n])) ++n;
    w = rest.substr(0, n);
    rest.remove_prefix(n);
  }
  if (words[0].empty()) return false;
  while (!answer.empty()) {
    const size_t end = answer.find("\r\n");
    // Without a final CR LF, end is npos and substr takes the whole rest, so the last line is
    // tested too.
    const std::string_view line = answer.substr(0, end);
    if (Has(line, words[0]) && Has(line, words[1])) return true;
    if (end == std::string_view::npos) break;
    answer.remove_prefix(end + 2);
  }
  return false;
}

std::vector<std::string> BuildProfileList(const std::vector<std::string>& models, std::string_view bareName,
                                          std::string_view answer, bool filter) {
  std::vector<std::string> out;
  for (const std::string& text : models) {
    const std::string_view bare = generic::GetBareModelName(text);
    if (bare != bareName) continue;
    // Relies on the bare name being a view into text itself, not a copy. In "Panasonic -
    // BB-HCM735(MJPEG 640x480)" it starts at 12 and is 9 long, so after is 21, the parenthesis.
    const size_t after = static_cast<size_t>(bare.data() - text.data()) + bare.size();
    if (after >= text.size() || text[after] != '(') break;
    const std::string_view inside = std::string_view(text).substr(after + 1);
    // Without a closing parenthesis rfind gives npos and the name runs to the end of the text.
    const std::string name(inside.substr(0, inside.rfind(')')));
    if (filter && !ProfileMatchesAnswer(name, answer)) continue;
    out.push_back(name);
  }
  return out;
}

int BuildPtzPath(unsigned action, int stop, int parameter, int presetStartIndex, std::string* path,
                 int* method) {
  // A move is one step per request, so a stop has nothing to send.
  if (stop || !path) return 0;
  static constexpr const char* kMoves[] = {
      "nphControlCamera?Direction=PanLeft", "nphControlCamera?Direction=PanRight",
      "nphControlCamera?Direction=TiltUp", "nphControlCamera?Direction=TiltDown"};
  if (action >= 1 && action <= 4) {
    *path = kMoves[action - 1];
    return 1;
  }
  // Added as long long so that a large parameter cannot overflow; with a start index of 1, preset
  // 0 goes out as 1.
  const long long preset = static_cast<long long>(parameter) + presetStartIndex;
  if (action == 7) {
    *path = "nphPresetName?Data=" + std::to_string(preset);
    // Set for this action only; otherwise *method keeps the caller's value.
    if (method) *method = 2;
    return 1;
  }
  if (action == 8) {
    *path = "nphControlCamera?Direction=Preset&Data=" + std::to_string(preset) + "&PresetOperation=Move";
    return 1;
  }
  return 0;
}

void FillPtzInfo(_tagPTZINFO* info) { netdev::WritePtzInfo(kPtz, info); }

}  // namespace panasonic_cam
