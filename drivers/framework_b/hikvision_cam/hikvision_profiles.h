// The stream channels of the camera's HTTP XML interface as stream profiles: the channel list and
// a channel's capabilities read into profiles, and a settings text turned into a channel's body.
// Pure: text in, values out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework_a/profile_parser.h"

namespace hikvision {

// The text between ">" and "<" after key in reply (nullopt without it). For the camera's XML
// replies, which are read as text.
std::optional<std::string> ElementText(std::string_view reply, std::string_view key);
// "&", "<", ">", '"' and "'" as entities, for a value that goes into an XML body.
std::string XmlEscape(std::string_view text);
// The number of "<StreamingChannel>" blocks (each closed by a "</StreamingChannel"); the list
// element around them is none.
int CountStreamingChannels(std::string_view reply);
// The values of block index (0-based) into profile (the name is left alone): dimension from
// width and height, bit rate, codec, frame rate (the camera counts hundredths), GOP, bit-rate
// control and quality. False, profile unchanged, without such a block.
bool ParseStreamingChannel(std::string_view reply, int index, generic::CStreamProfile* profile);
// The options of a capabilities reply: each element's attribute (quotes removed); an option
// whose element or attribute is missing keeps its value; the ranges only with a "min".
void ParseStreamingCapabilities(std::string_view reply, generic::CStreamProfile* profile);
// The PUT body of channel id for the settings text (lines "key=value"; a key not given keeps the
// profile's value), every value escaped. nullopt when "Video dimension" is not "<w>x<h>".
std::optional<std::string> BuildStreamingChannelBody(int channelId, const generic::CStreamProfile& current,
                                                     std::string_view settings, const char* xmlNamespace);

}  // namespace hikvision
