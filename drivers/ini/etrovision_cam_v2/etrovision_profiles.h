// The stream profiles of etrovision_cam_v2's cameras as pure functions of the two CGI replies
// (config/video.cgi, config/video_info.cgi), whose keys stand in quotation marks followed by ":",
// and of the settings texts the host reads and writes ("key=value" lines ended by CR LF).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework_a/profile_parser.h"
#include "platform/win_types.h"

namespace etrovision {

using generic::CStreamProfile;

// A camera reports and takes at most this many profiles ("profile_id_1" to "profile_id_4").
inline constexpr int kMaxProfiles = 4;

// The largest of 4, 3, 2, 1 whose "profile_id_<n>" the reply holds; 0 when none.
int CountProfiles(std::string_view videoReply);
// The value of the quoted key "sensor_mode", quotation marks removed (at most 1023 characters);
// nullopt without the key.
std::optional<std::string> ReadSensorMode(std::string_view videoReply);

// Profile i (0-based) of a video.cgi reply: named "Stream<i+1>"; each key of the profile read at
// its first occurrence after "profile_id_<i+1>", up to the next ",", quotation marks removed. False,
// the profile untouched, without "profile_id_<i+1>". The settings text is built with settingsMask.
bool ParseProfileValues(std::string_view videoReply, int i, int settingsMask, CStreamProfile* profile);

// The frame-rate range of profile i of n by the sensor mode (compared ignoring case).
std::string FrameRateRange(std::string_view sensorMode, int n, int i);
// The option lists of profile i of n: the picture sizes from the video_info.cgi reply's quoted key
// "profile_id_<i+1>" (up to "]", quotation marks and the opening bracket dropped; kept when absent),
// the fixed lists, the frame-rate range; then the codec-option text with capsMask.
void FillProfileOptions(std::string_view infoReply, int i, int n, std::string_view sensorMode, int capsMask,
                        CStreamProfile* profile);
// The values of a profile the camera does not have yet.
void SetDefaultProfileValues(CStreamProfile* profile);

// The sensor mode a new settings text of the first profile asks for: a "Video dimension" of
// "<w>x<h>" that the first profile's size options lack picks the mode of its height (720 "720pb",
// 1024 "1mp", 1080 "1080p", 1536 "3mp", 1920 "5mp"); anything else keeps current.
std::string DeriveSensorMode(std::string_view settings, const CStreamProfile* first,
                             std::string_view current);

// Appends the seven parameters of profile number i + 1 to a config/video.cgi query: each the
// settings text's value, else the profile's own. Values go percent-encoded; false (the query as it
// was) when one holds CR, LF or NUL.
bool AppendProfileParams(std::string* query, std::string_view settings, const CStreamProfile& profile, int i);
// "&" (unless the query is empty or ends with "?") and name=value, the value percent-encoded.
void AppendQueryParam(std::string* query, std::string_view name, std::string_view value);

// The result of a change by the camera's answer: "sensor_mode" S_OK, else "not ready" E_ABORT, else
// E_INVALIDARG.
HRESULT CheckVideoSetReply(std::string_view reply);

}  // namespace etrovision
