// The reply parsers of this generation that the first generation has in another form: the one
// profile of GetProfile and the encoder options of GetVideoEncoderConfigurationOptions. The other
// parsers are the first generation's (framework_a/onvif_*_msgs.h).
#pragma once

#include <string_view>

#include "framework_a/onvif_media_msgs.h"

namespace fwb {

// The profile is zeroed, then filled from the first element of GetProfileResponse (no PTZ
// configuration is read) and given the settings text "Codec=%s\r\nResolution=%dx%d\r\n
// FrameRateLimit=%d\r\nQuality=%d\r\n". 1 when the reply held a profile element.
int ParseGetProfileResponse(std::string_view reply, COnvifProfile* profile);

// Options of GetVideoEncoderConfigurationOptionsResponse: QualityRange (Min, Max) into the quality
// range of all three codec blocks, JPEG, MPEG4 and H264 into their block; then every block's
// options text is built again (also when the reply held nothing).
void ParseGetVideoEncoderConfigurationOptionsResponse(std::string_view reply, COnvifProfile* profile);

// True when a discovery datagram is a WS-Discovery ProbeMatches reply: the text "ProbeMatches"
// (the reply's Action and its Body element both carry it) appears in it. The datagram is not
// parsed: a reply cut short by a small receive buffer still counts, a Probe, Hello, Bye or fault
// does not.
bool IsProbeMatchesReply(std::string_view datagram);

}  // namespace fwb
