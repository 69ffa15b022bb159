// The FlexWATCH model table and readers of the texts the camera's CGI answers with. Every reader
// takes the reply as it arrived and reads numbers with bounds: a value that does not fit reads as
// missing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/upnp_search.h"

namespace flexwatch {

struct FwModel {
  uint32_t codes[2];  // the second code is 0 where a model has one
  const char* text;
  int channels;
};

inline constexpr FwModel kFwModels[] = {
    {{0x1011, 0x1111}, "FlexWATCH - FW-1100", 1},
    {{0x1012, 0x1112}, "FlexWATCH - FW-1200", 2},
    {{0x1014, 0x1114}, "FlexWATCH - FW-1400", 4},
    {{0x1019, 0x1119}, "FlexWATCH - FW-3100", 1},
    {{0x101A, 0x111A}, "FlexWATCH - FW-3200", 2},
    {{0x101C, 0x111C}, "FlexWATCH - FW-3400", 4},
    {{0x101E, 0x111E}, "FlexWATCH - FW-3600", 6},
    {{0x109C, 0x119C}, "FlexWATCH - FW-5400", 4},
    {{0x1312, 0}, "FlexWATCH - FW-1173-MM", 2},
};
inline constexpr FwModel kFwUnknownModel = {{0, 0}, "FlexWATCH - Unknown Model", 0};

// The table row of a model number; kFwUnknownModel (channels 0: leave the count as it is) for any
// other number.
const FwModel& LookupFwModel(uint32_t code);

// The number after the first `key` in `text`, as sscanf's "%d" (base 10) or "%x" (base 16) reads
// it: leading blanks, one sign, for base 16 an optional "0x". std::nullopt when the key is missing,
// no digit follows or the value does not fit an int.
std::optional<int> ReadKeyNumber(std::string_view text, std::string_view key, int base);

// "Model=%x" of the fwsysget reply.
std::optional<uint32_t> ParseModelReply(std::string_view reply);

// Frames per second of a FRAMERATE code; fieldRate25 for VIDEO_FORMAT_CFG 2.
int FwFrameRate(int code, bool fieldRate25);

struct FwStreamSettings {
  std::optional<int> frameRate;  // missing without FRAMERATE
  int camCount;                  // CAMCOUNT, 1 when missing or below 1
};
// The fwvmdget reply: "VIDEO_FORMAT_CFG=%d", "FRAMERATE=%x", "CAMCOUNT=%d".
FwStreamSettings ParseStreamSettings(std::string_view reply);

// The fwcamget reply: "HUE=%d", "CONTRAST=%d", "SATURATION=%d", "BRIGHTNESS=%d" in property order
// 0 to 3; a missing value stays empty.
std::array<std::optional<int>, 4> ParseImageSettings(std::string_view reply);

// Camera names of the image properties 0 to 3; nullptr for others.
const char* FwImagePropertyName(long property);

// Host and port of a UPnP presentation URL, the search's reader with the host cut to 127 characters.
using netdev::UrlHost;
inline std::optional<UrlHost> ParsePresentationUrl(std::string_view url) { return netdev::ReadPresentationUrl(url, 127); }

// "FlexWATCH - " and the friendly name up to its first "(" (at most 31 characters).
std::string SearchLabel(std::string_view friendlyName);

}  // namespace flexwatch
