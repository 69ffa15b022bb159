// Fuzz target of etrovision_cam_v2's reply parsers: the profile values, options and sensor mode of
// a config/video.cgi or video_info.cgi reply, the change query of a settings text, the change's
// result, and the .inc alias table.
#include <cstdint>
#include <string>
#include <string_view>

#include "etrovision_device.h"
#include "etrovision_profiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int n = etrovision::CountProfiles(text);
  if (n < 0 || n > 4) __builtin_trap();
  auto mode = etrovision::ReadSensorMode(text);
  if (mode && mode->size() > 1023) __builtin_trap();
  for (int i = 0; i < 4; ++i) {
    etrovision::CStreamProfile p;
    etrovision::ParseProfileValues(text, i, 0x7f, &p);
    etrovision::FillProfileOptions(text, i, n, mode.value_or(""), 0x7f, &p);
    std::string query = "config/video.cgi?";
    if (etrovision::AppendProfileParams(&query, text, p, i) &&
        query.find_first_of(std::string_view("\r\n\0 ", 4)) != std::string::npos)
      __builtin_trap();
    (void)etrovision::DeriveSensorMode(text, &p, "1080p");
  }
  (void)etrovision::CheckVideoSetReply(text);
  const platform::IniDocument inc = platform::IniDocument::Parse(std::string(text));
  (void)etrovision::MapIncModelAlias(inc, "C");
  (void)etrovision::MapIncModelAlias(inc, "S", true);
  return 0;
}
