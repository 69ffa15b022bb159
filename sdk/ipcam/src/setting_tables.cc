/*
 * Turns the bit masks of a camera's settings into small consecutive index numbers, and splits
 * preset texts into number and name. Each table builder walks its mask from the lowest bit up and
 * gives the next index to each set bit, noting the index that matches the current setting. The
 * functions share no changing state.
 */
#include "setting_tables.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// The position is the bit number, so the order must not change. A trailing "x2" is not read: bit
// 14 gives 704 by 240.
constexpr const char* kResolutionTexts[32] = {
    "160x112",   "160x120",   "176x144",   "176x120",   "192x144",   "240x180",   "320x240",   "352x240",
    "352x288",   "384x288",   "480x360",   "640x480",   "704x240",   "704x288",   "704x240x2", "704x288x2",
    "704x480",   "704x576",   "720x480",   "720x576",   "768x576",   "800x600",   "1280x720",  "1280x960",
    "1280x1024", "1600x1200", "1920x1080", "2048x1536", "2560x1920", "2560x2048", "800x592",   "176x128"};

// Leaves at on the first non-digit for the caller. The cap keeps the next step at 999999999 or
// less, within int.
int LeadingNumber(std::string_view text, size_t& at) {
  int v = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    v = std::min(v * 10 + (text[at] - '0'), 99999999);
  return v;
}

}  // namespace

std::optional<ResolutionSize> ResolutionSizeOfBit(int bit) {
  if (bit < 0 || bit > 31) return std::nullopt;
  const std::string_view text = kResolutionTexts[bit];
  size_t at = 0;
  ResolutionSize s;
  s.width = LeadingNumber(text, at);
  ++at;  // the "x"
  s.height = LeadingNumber(text, at);
  return s;
}

VideoIndexTables BuildVideoIndex(const _tagCgiVideoSettings& v) {
  VideoIndexTables t;
  if (v.standard == 1 || v.standard == 2) {
    const uint32_t mask = static_cast<uint32_t>(v.standard == 1 ? v.ntscResolutions : v.palResolutions);
    if (mask == 0) {
      t.resolutions[0] = 0;
      t.sizes[0] = ResolutionSize{};
    }
    // For example, mask 0x840 has bits 6 and 11: index 0 is 64 (320x240) and index 1 is 2048
    // (640x480).
    int index = 0;
    for (int n = 0; n < 32; ++n) {
      if (!(mask & (1u << n))) continue;
      const int bit = static_cast<int>(1u << n);
      t.resolutions[index] = bit;
      t.sizes[index] = *ResolutionSizeOfBit(n);
      if (bit == v.resolution) t.currentResolution = index;
      ++index;
    }
  }
  const uint32_t qualities = static_cast<uint32_t>(v.qualities);
  // Bits above 4 do not count, so a mask of 32 is treated as empty.
  if ((qualities & 31u) == 0) t.qualities[0] = 0;
  int index = 0;
  for (int n = 0; n < 5; ++n) {
    if (!(qualities & (1u << n))) continue;
    t.qualities[index] = 1 << n;
    if ((1 << n) == v.quality) t.currentQuality = index;
    ++index;
  }
  return t;
}

ProtocolIndexTable BuildProtocolIndex(int offered, int protocol) {
  ProtocolIndexTable t;
  t.protocols[0] = 0;
  // Index 0 is taken by the entry above. With offered 5 and protocol 4, index 1 is 1, index 2 is 4
  // and current is 2.
  int index = 1;
  for (int n = 0; n <= 26; ++n) {
    if (!(static_cast<uint32_t>(offered) & (1u << n))) continue;
    t.protocols[index] = 1 << n;
    if ((1 << n) == protocol) t.current = index;
    ++index;
  }
  return t;
}

PtzPointText ParsePointText(const char* text, unsigned length, bool afterColon) {
  PtzPointText p;
  if (!text) return p;
  const std::string_view s(text, strnlen(text, length));
  size_t at = 0;
  // Read from the start in both modes: "12:Gate" gives point 12, with the name "Gate" after the
  // colon or "12:Gate" as a whole.
  p.point = LeadingNumber(s, at);
  std::string_view name = s;
  if (afterColon) {
    const size_t colon = s.find(':');
    name = colon == std::string_view::npos ? std::string_view() : s.substr(colon + 1);
  }
  p.name.assign(name.substr(0, 39));
  return p;
}
