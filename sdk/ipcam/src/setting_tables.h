// The index tables of the settings exports: the small index numbers callers use for the offered
// resolutions, qualities and PTZ protocols of a camera, built from the command sets' bit masks, and
// the point texts of the preset exports.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "cgi_records.h"

struct ResolutionSize {
  int width = 0, height = 0;
  bool operator==(const ResolutionSize&) const = default;
};
// Width and height of resolution bit 0-31 (the first two numbers of its "WxH[x2]" text).
std::optional<ResolutionSize> ResolutionSizeOfBit(int bit);

struct VideoIndexTables {
  std::map<int, int> resolutions;  // index -> resolution bit value
  std::map<int, ResolutionSize> sizes;
  std::map<int, int> qualities;  // index -> quality bit value
  int currentResolution = 0;     // index of the record's resolution (0 when not offered)
  int currentQuality = 0;
};
// The tables of a video settings record: the offered resolutions of its standard (1 NTSC, 2 PAL;
// none for another standard; a zero mask gives index 0 -> 0 and size 0 x 0) and the offered
// quality bits 0 to 4 (a zero mask gives index 0 -> 0), each numbered from 0 in bit order.
VideoIndexTables BuildVideoIndex(const _tagCgiVideoSettings& video);

struct ProtocolIndexTable {
  std::map<int, int> protocols;  // index -> PTZ protocol value; index 0 -> 0
  std::optional<int> current;    // the index of the record's protocol, when offered
};
// Bits 0 to 26 of the offered mask, numbered from 1 in bit order.
ProtocolIndexTable BuildProtocolIndex(int offered, int protocol);

// A preset export's text (length bytes, or up to a NUL before): the leading decimal number is the
// point (0 without one); the name is the text after the first ":" (afterColon; empty without one)
// or the whole text, at most 39 characters.
struct PtzPointText {
  int point = 0;
  std::string name;
};
PtzPointText ParsePointText(const char* text, unsigned length, bool afterColon);
