// The two stream profiles of Asoni cameras as their vb.htm page reads and writes them: the
// camera's resolution names and picture sizes, a reply turned into a profile's settings and
// options, and a settings text turned into the page's setting request. Pure: text in, values out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework_a/profile_parser.h"

namespace asoni {

// The read of both streams' settings (and of the video source, which decides the first stream's
// sizes).
inline constexpr const char* kProfilesRequest =
    "vb.htm?videosource&VideoResolution1&bitrate1&ratecontrol1&framerate1&VideoGop1&VideoResolution2&bitrate2&"
    "ratecontrol2&framerate2&VideoGop2";

// The picture size of a camera resolution name ("1080P" gives "1920x1080"), and the name of a
// size; both ignore case, and a text the table lacks (such as "5MP") comes back unchanged.
std::string SizeOfResolution(std::string_view name);
std::string ResolutionOfSize(std::string_view size);

// The settings of stream index (0 or 1) from a vb.htm reply into profile: its name "Stream<n>",
// format "-", quality "100", then each of resolution, bitrate, frame rate, GOP and rate control
// ("CBR" for 2, else "VBR") that the reply holds; a key it lacks leaves its field. The profile is
// marked as read and its settings text built with getMask.
void ParseProfileSettings(const generic::CProfileParser& parser, const char* reply, int streamIndex, int getMask,
                          generic::CStreamProfile* profile);
// The fixed option lists of stream index: the first stream offers the 5MP, 3MP and 2MP names
// first when the reply's video source is 0. The options text is built with capMask.
void ParseProfileOptions(const generic::CProfileParser& parser, const char* reply, int streamIndex, int capMask,
                         generic::CStreamProfile* profile);

// The setting request of profile index (0 or 1) for a settings text ("Video dimension",
// "Bitrate", "Frame rate", "Bitrate control", "GOP"; a key not given keeps the profile's value):
// the resolution name percent-encoded, the rate-control number (1 for VBR, else 2), the frame
// rate cut to an integer in 0..1000 (10 at most for 5MP), and a closing '&'.
std::string BuildSettingRequest(const generic::CProfileParser& parser, const generic::CStreamProfile& current,
                                const char* settings, int index);
// The read of one stream's settings after a setting.
std::string RefreshRequest(int index);

}  // namespace asoni
