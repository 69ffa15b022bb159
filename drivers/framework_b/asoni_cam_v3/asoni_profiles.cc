// Stream profiles of Asoni cameras over their vb.htm page.
#include "asoni_profiles.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "platform/text.h"

namespace asoni {
namespace {

struct Resolution {
  const char* name;
  const char* size;
};
// Maps the camera's resolution names to the sizes the host sees, and is searched in both
// directions, so names and sizes must each be unique.
constexpr Resolution kResolutions[] = {
    {"1080P", "1920x1080"}, {"SXGA", "1280x1024"}, {"720P", "1280x720"},
    {"VGA", "640x480"},     {"270P", "480x270"},   {"SIF", "352x240"},
};

// A string_view need not end in a null character, which strcasecmp requires, hence the copy.
bool SameText(std::string_view a, const char* b) {
  const std::string left(a);
  return strcasecmp(left.c_str(), b) == 0;
}

std::string Key(const char* base, int n) { return base + std::to_string(n); }

// Keeps a missing key (nullopt) apart from a key with an empty value, so callers can leave a field
// alone when the text does not mention it.
std::optional<std::string> Value(const generic::CProfileParser& parser, const char* text, const std::string& key) {
  char value[1024] = {};
  if (!parser.GetValue(text, key.c_str(), value, sizeof value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

// A name outside the table is returned as it came: "sif" gives 352x240, while "5MP" stays "5MP".
// ResolutionOfSize does the same the other way, so such names survive the round trip.
std::string SizeOfResolution(std::string_view name) {
  for (const Resolution& r : kResolutions)
    if (SameText(name, r.name)) return r.size;
  return std::string(name);
}

std::string ResolutionOfSize(std::string_view size) {
  for (const Resolution& r : kResolutions)
    if (SameText(size, r.size)) return r.name;
  return std::string(size);
}

// Keys missing from the reply leave their fields as they were, so a partial read-back does not
// wipe a profile. The name built here, Stream1 for index 0, is also what SetProfileSettings
// compares to recognise the profile after a reload.
void ParseProfileSettings(const generic::CProfileParser& parser, const char* reply, int streamIndex, int getMask,
                          generic::CStreamProfile* p) {
  const int n = streamIndex + 1;
  p->name = "Stream" + std::to_string(n);
  p->compressionFormat = "-";
  p->qualityLevel = "100";
  if (const auto v = Value(parser, reply, Key("VideoResolution", n))) p->videoDimension = SizeOfResolution(*v);
  if (const auto v = Value(parser, reply, Key("bitrate", n))) p->bitrate = std::atoi(v->c_str());
  if (const auto v = Value(parser, reply, Key("framerate", n))) p->frameRate = std::atof(v->c_str());
  if (const auto v = Value(parser, reply, Key("VideoGop", n))) p->gop = std::atoi(v->c_str());
  if (const auto v = Value(parser, reply, Key("ratecontrol", n)))
    p->bitrateControl = std::atoi(v->c_str()) == 2 ? "CBR" : "VBR";
  p->qualityFlag = 1;
  // Built last, because the text is made from the fields set above.
  p->BuildSettingsText(getMask);
}

void ParseProfileOptions(const generic::CProfileParser& parser, const char* reply, int streamIndex, int capMask,
                         generic::CStreamProfile* p) {
  p->compressionFormatOptions = "-";
  // Index 1 is the second stream, which offers the small sizes only. For the first stream, a
  // videosource of 0 puts the 5MP, 3MP and 2MP modes in front of the list; if the key is missing
  // they are left out.
  if (streamIndex == 1) {
    p->videoDimensionOptions = "640x480,480x270,352x240";
  } else {
    const auto source = Value(parser, reply, "videosource");
    const bool sensor5mp = source && std::atoi(source->c_str()) == 0;
    p->videoDimensionOptions = std::string(sensor5mp ? "5MP,3MP,2MP," : "") + "1920x1080,1280x1024,1280x720,640x480";
  }
  p->qualityOptions = "0-100";
  p->bitrateOptions = "32-10000";
  p->frameRateOptions = "1-15";
  p->bitrateControlOptions = "VBR,CBR";
  p->gopOptions = "2-40";
  p->BuildOptionsText(capMask);
}

// Starts from the current profile and replaces what settings names, so the request carries all
// five values even if one changes. With 1920x1080, 4000, VBR, 15 and GOP 30 at index 0,
// "Bitrate=2000" gives VideoResolution1=1080P, bitrate1=2000, ratecontrol1=1, framerate1=15 and
// VideoGop1=30.
std::string BuildSettingRequest(const generic::CProfileParser& parser, const generic::CStreamProfile& current,
                                const char* settings, int index) {
  std::string resolution = ResolutionOfSize(current.videoDimension);
  int bitrate = current.bitrate;
  // Kept as a double until the limits below are applied; the fraction is then dropped, so 12.7 is
  // sent as 12.
  double frameRate = current.frameRate;
  std::string control = current.bitrateControl;
  int gop = current.gop;
  if (const auto v = Value(parser, settings, "Video dimension")) resolution = ResolutionOfSize(*v);
  if (const auto v = Value(parser, settings, "Bitrate")) bitrate = std::atoi(v->c_str());
  if (const auto v = Value(parser, settings, "Frame rate")) frameRate = std::atof(v->c_str());
  if (const auto v = Value(parser, settings, "Bitrate control")) control = *v;
  if (const auto v = Value(parser, settings, "GOP")) gop = std::atoi(v->c_str());
  // The counterpart of the parsing, where 2 reads as CBR. Text other than VBR, in any letter case,
  // is sent as 2.
  const int rateControl = SameText(control, "VBR") ? 1 : 2;
  // The 5MP sensor mode runs at 10 frames a second at the most.
  if (SameText(resolution, "5MP") && frameRate > 10) frameRate = 10;
  // A frame rate from the host is cut into a range an int holds (NaN counts as 0).
  const int rate = frameRate >= 0 && frameRate <= 1000 ? static_cast<int>(frameRate) : (frameRate > 1000 ? 1000 : 0);
  // The camera counts its streams from 1, the profile list from 0.
  const std::string n = std::to_string(index + 1);
  return "vb.htm?VideoResolution" + n + "=" + platform::PercentEncode(resolution) + "&bitrate" + n + "=" +
         std::to_string(bitrate) + "&ratecontrol" + n + "=" + std::to_string(rateControl) + "&framerate" + n + "=" +
         std::to_string(rate) + "&VideoGop" + n + "=" + std::to_string(gop) + "&";
}

// Names the same five keys without values, which asks for them instead of setting them. The reply
// has to be parsed with the same index, since its keys carry that stream's number.
std::string RefreshRequest(int index) {
  const std::string n = std::to_string(index + 1);
  return "vb.htm?VideoResolution" + n + "&bitrate" + n + "&ratecontrol" + n + "&framerate" + n + "&VideoGop" + n;
}

}  // namespace asoni
