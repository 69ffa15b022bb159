/*
 * Translates between the camera's CGI text, CStreamProfile fields and the host's settings text.
 * For reading, CountProfiles says how many profiles to build, ReadSensorMode supplies the mode
 * that FillProfileOptions needs for its frame-rate range, and ParseProfileValues adds the current
 * values. For a change, DeriveSensorMode checks the wanted size against the options
 * FillProfileOptions stored, AppendProfileParams writes one profile into the query, and
 * CheckVideoSetReply judges the answer. The functions keep no state between calls, so locking a
 * shared profile list is the caller's task.
 */
#include "etrovision_profiles.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/ini_file.h"
#include "platform/text.h"

namespace etrovision {
namespace {

constexpr size_t kValueSize = 1024;

std::string ProfileKey(int number) { return "profile_id_" + std::to_string(number); }

std::string Unquoted(std::string text) {
  std::erase(text, '"');
  return text;
}

// The value of a quoted key at its first occurrence in text (a NUL-terminated copy), up to the
// parser's terminators, quotation marks removed.
std::optional<std::string> QuotedValue(const generic::CProfileParser& parser, const std::string& text,
                                       const char* key) {
  char value[kValueSize];
  // The quotation marks are part of the search text, so a key such as codec is not found inside a
  // longer key name.
  const std::string quoted = std::string("\"") + key + "\"";
  if (!parser.GetValue(text.c_str(), quoted.c_str(), value, sizeof value)) return std::nullopt;
  return Unquoted(value);
}

// The host's settings text value of a key ("Video dimension=..."), up to CR or LF.
std::optional<std::string> SettingsValue(std::string_view settings, const char* key) {
  const generic::CProfileParser parser('=', ',', "\r\n");
  const std::string text(settings);
  char value[kValueSize];
  if (!parser.GetValue(text.c_str(), key, value, sizeof value)) return std::nullopt;
  return std::string(value);
}

// Needs both numbers around a lower-case x: "1280x720" gives 1280 and 720. Text after the second
// number is ignored, and a failed read may already have set the width.
bool ReadSize(std::string_view text, int* width, int* height) {
  const std::string s(text);
  return std::sscanf(s.c_str(), "%dx%d", width, height) == 2;
}

}  // namespace

int CountProfiles(std::string_view videoReply) {
  // Searching downwards returns the highest number present, not how many keys there are: a reply
  // with only profile_id_1 and profile_id_3 gives 3.
  for (int n = kMaxProfiles; n >= 1; --n)
    if (videoReply.find(ProfileKey(n)) != std::string_view::npos) return n;
  return 0;
}

std::optional<std::string> ReadSensorMode(std::string_view videoReply) {
  const generic::CProfileParser parser(':', '\0', ",");
  auto mode = QuotedValue(parser, std::string(videoReply), "sensor_mode");
  if (mode) *mode = mode->substr(0, 1023);
  return mode;
}

bool ParseProfileValues(std::string_view videoReply, int i, int settingsMask, CStreamProfile* profile) {
  const size_t at = videoReply.find(ProfileKey(i + 1));
  if (at == std::string_view::npos) return false;
  // The profiles use the same key names, so the text before this profile's id is cut off;
  // otherwise each search would find the first profile's values.
  const std::string from(videoReply.substr(at));
  const generic::CProfileParser parser(':', '\0', ",");
  profile->name = "Stream" + std::to_string(i + 1);
  // A key the reply lacks leaves the field as the caller passed it.
  auto text = [&](const char* key, std::string* out) {
    if (auto v = QuotedValue(parser, from, key)) *out = *v;
  };
  auto number = [&](const char* key) -> std::optional<int> {
    auto v = QuotedValue(parser, from, key);
    if (!v) return std::nullopt;
    return platform::LeadingInt(v->c_str());
  };
  text("resolution", &profile->videoDimension);
  if (auto v = number("bitrate")) profile->bitrate = *v;
  text("codec", &profile->compressionFormat);
  if (auto v = number("framerate")) profile->frameRate = *v;
  if (auto v = number("gopsize")) profile->gop = *v;
  text("ratecontrol", &profile->bitrateControl);
  text("quality", &profile->qualityLevel);
  // The quality is one of the values of every codec's settings here.
  profile->qualityFlag = 1;
  // Built last, once the fields above hold the camera's values.
  profile->BuildSettingsText(settingsMask);
  return true;
}

// The profile's index matters in one case: "1080P" with two profiles gives "1-25" for index 0 and
// "1-20" for index 1. An unknown or empty mode falls through to the last line, which looks at the
// count alone.
std::string FrameRateRange(std::string_view sensorMode, int n, int i) {
  const std::string mode = platform::AsciiLower(std::string(sensorMode));
  if (mode == "5mp") return "1-10";
  if (mode == "3mp") return "1-20";
  if (mode == "1080p") {
    if (n == 1) return "1-30";
    if (n == 2) return i == 0 ? "1-25" : "1-20";
    return "1-20";
  }
  return n <= 2 ? "1-30" : "1-20";
}

void FillProfileOptions(std::string_view infoReply, int i, int n, std::string_view sensorMode, int capsMask,
                        CStreamProfile* profile) {
  // The sizes are themselves separated by commas, so this parser ends at the closing bracket
  // instead. From ["1280x720","640x480"] it reads up to the bracket, Unquoted removes the marks,
  // and substr(1) drops the opening bracket, leaving 1280x720,640x480.
  const generic::CProfileParser parser(':', '\0', "]");
  if (auto sizes = QuotedValue(parser, std::string(infoReply), ProfileKey(i + 1).c_str()))
    profile->videoDimensionOptions = sizes->empty() ? std::string() : sizes->substr(1);
  profile->compressionFormatOptions = "MJPEG,MPEG4,H264";
  profile->qualityOptions = "excellent,good,normal,poor,bad";
  profile->bitrateOptions = "1000-12000";
  profile->frameRateOptions = FrameRateRange(sensorMode, n, i);
  profile->bitrateControlOptions = "CBR,VBR";
  profile->gopOptions = "1-120";
  profile->qualityFlag = 1;
  // The option text comes after all the lists, including the frame-rate range, have been set.
  profile->BuildOptionsText(capsMask);
}

void SetDefaultProfileValues(CStreamProfile* profile) {
  profile->videoDimension = "640x480";
  profile->bitrate = 1000;
  profile->compressionFormat = "H264";
  profile->frameRate = 30;
  profile->gop = 30;
  profile->bitrateControl = "VBR";
  profile->qualityLevel = "normal";
}

std::string DeriveSensorMode(std::string_view settings, const CStreamProfile* first,
                             std::string_view current) {
  // With no first profile there is no size list to compare with, so the mode stays as it is.
  if (!first) return std::string(current);
  int width = 0, height = 0;
  auto size = SettingsValue(settings, "Video dimension");
  if (!size || !ReadSize(*size, &width, &height)) return std::string(current);
  // A size the first profile offers needs no other mode.
  std::string_view list = first->videoDimensionOptions;
  // The last item has no comma after it, so comma becomes list.size() and pos then steps past the
  // end, which finishes the loop. An empty list makes one pass, reads no size and ends the same
  // way.
  for (size_t pos = 0; pos <= list.size();) {
    const size_t comma = std::min(list.find(',', pos), list.size());
    int w = 0, h = 0;
    if (ReadSize(list.substr(pos, comma - pos), &w, &h) && w == width && h == height)
      return std::string(current);
    pos = comma + 1;
  }
  // Only the height decides: with 640x480 as the sole option, 1280x720 gives "720pb", while
  // 800x600 keeps the current mode.
  switch (height) {
    case 720:
      return "720pb";
    case 1024:
      return "1mp";
    case 1080:
      return "1080p";
    case 1536:
      return "3mp";
    case 1920:
      return "5mp";
    default:
      return std::string(current);
  }
}

// Only the value is encoded; the name is written as it stands, so it must already be fit for a
// query.
void AppendQueryParam(std::string* query, std::string_view name, std::string_view value) {
  if (!query->empty() && query->back() != '?') *query += '&';
  *query += name;
  *query += '=';
  *query += platform::PercentEncode(value);
}

bool AppendProfileParams(std::string* query, std::string_view settings, const CStreamProfile& profile,
                         int i) {
  const std::string p = std::to_string(i + 1);
  // All the values are gathered before the query is touched. The second loop appends only after
  // the first has passed every value, so a refusal cannot leave half a profile in the query. The
  // cast writes the frame rate as a whole number, such as 30.
  const std::pair<std::string, std::string> params[] = {
      {"codec_p" + p, SettingsValue(settings, "Compression format").value_or(profile.compressionFormat)},
      {"resolution_p" + p, SettingsValue(settings, "Video dimension").value_or(profile.videoDimension)},
      {"quality_p" + p, SettingsValue(settings, "Quality level").value_or(profile.qualityLevel)},
      {"bitrate_p" + p, SettingsValue(settings, "Bitrate").value_or(std::to_string(profile.bitrate))},
      {"framerate_p" + p,
       SettingsValue(settings, "Frame rate").value_or(std::to_string(static_cast<int>(profile.frameRate)))},
      {"ratecontrol_p" + p, SettingsValue(settings, "Bitrate control").value_or(profile.bitrateControl)},
      {"gopsize_p" + p, SettingsValue(settings, "GOP").value_or(std::to_string(profile.gop))},
  };
  // A line break or NUL would end the request line or add a header.
  for (const auto& [name, value] : params)
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
  for (const auto& [name, value] : params) AppendQueryParam(query, name, value);
  return true;
}

HRESULT CheckVideoSetReply(std::string_view reply) {
  // This test comes first, so a reply holding both texts counts as success.
  if (reply.find("sensor_mode") != std::string_view::npos) return S_OK;
  if (reply.find("not ready") != std::string_view::npos) return E_ABORT;
  return E_INVALIDARG;
}

}  // namespace etrovision
