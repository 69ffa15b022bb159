// CFineDevice: Fine IP cameras, fourth version, on the framework's second version over generation
// A's ONVIF class. Streams, identification, PTZ and image adjustment come from the description
// file; the class reads its stream profiles from the camera's SYSTEM_INFO and encoder pages and
// writes new settings back through the encoder page.
#pragma once

#include <optional>
#include <string>

#include "framework_a/profile_parser.h"
#include "framework_a2/generic_device.h"

namespace fine {

// "H264" "H.264", "MJPEG" and "MPEG4" themselves (any letter case); anything else "H.264".
std::string GetCodecDisplayName(const std::string& codec);
// kbit/s of "512K", "1.5M", "4M" or a bare number.
int ParseBitrateText(const std::string& text);
// "%dK" below 1000 kbit/s, "%dM" for whole megabits, else "%.1fM".
std::string FormatBitrateText(int kbps);
// Drops one leading quote (" or ') and then, when present, one trailing quote.
void StripQuotes(std::string* text);
// The value of "key=value" on a line of the reply, up to CR or LF; nullopt when no line has it.
std::optional<std::string> ReplyValue(const std::string& reply, const std::string& key);
// Item index (from 0) of a ';'-separated list; "" past its end.
std::string ListItem(const std::string& list, int index);
// Video channels of a SYSTEM_INFO reply: VIDEO_RESOLUTION_CAP, then VIDEO2_, VIDEO3_ ... in a row.
int CountVideoChannels(const std::string& reply);

class CFineStreamProfile : public generic::CStreamProfile {
 public:
  void BuildSettingsText(int flags) override;
  void BuildCapabilityText(const char* codec, int flags) override;

  std::string qualityLevelOptions = "HIGH,MIDDLE,LOW";
  std::string h264Quality;
  // Read from the camera (not from the description file): the quality lines are listed.
  bool fromCamera = false;
};

}  // namespace fine

class CFineDevice : public fwa2::CGenericCamDevice {
 public:
  // The build this driver carries (pinned by the table test of the builds).
  static constexpr BuildOptions kBuild = builds::kSecondVersionOnGenerationA;

  CFineDevice() : fwa2::CGenericCamDevice(kBuild) {}

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  HRESULT AfterConnect() override;
  HRESULT LoadProfiles() override;
  HRESULT SetProfileSettings(int index, char* settings) override;

  // The encoder page's set request for the settings text (values percent-encoded); nullopt when
  // the profile is missing.
  std::optional<std::string> BuildEncoderRequest(int index, const std::string& settings);
};
