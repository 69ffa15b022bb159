// The PTZ capability record a driver answers InitPTZCtrl with: one value per driver or model
// family, written as a named constant row, and the one writer that puts it into the host's
// _tagPTZINFO.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "devbase/netdev_types.h"

namespace netdev {

// The capability bytes of the host's record (PTZ_CAP_INDEX), 1 = available.
using PtzCaps = std::array<BYTE, 16>;

// The bytes with the first `count` set (the basic motions come first).
constexpr PtzCaps PtzCapsFirst(int count) {
  PtzCaps caps{};
  for (int i = 0; i < 16 && i < count; ++i) caps[i] = 1;
  return caps;
}

// The bytes with the listed indexes set; an index outside 0 to 15 is ignored.
constexpr PtzCaps PtzCapsAt(std::initializer_list<int> indexes) {
  PtzCaps caps{};
  for (int i : indexes)
    if (i >= 0 && i < 16) caps[static_cast<size_t>(i)] = 1;
  return caps;
}

// One speed axis as the host reads it: the lowest and highest speed and the one a move starts with.
struct PtzSpeedRange {
  int32_t min = 0;
  int32_t max = 0;
  int32_t initial = 0;
};

struct PtzRecord {
  PtzCaps caps{};
  PtzSpeedRange pan;
  PtzSpeedRange tilt;
  int32_t presets = 0;

  // The row with the speeds a move starts with replaced: drivers that answer the host's last
  // speeds instead of fixed ones.
  constexpr PtzRecord WithInitial(int32_t panSpeed, int32_t tiltSpeed) const {
    PtzRecord r = *this;
    r.pan.initial = panSpeed;
    r.tilt.initial = tiltSpeed;
    return r;
  }
};

// Writes the record's capability bytes, speeds and preset count into info; the host's area and
// the text pointer stay as they are. Nothing on a null info.
void WritePtzInfo(const PtzRecord& record, _tagPTZINFO* info);
// The same, and the text pointer set to text (storage the caller keeps alive while the host reads it).
void WritePtzInfo(const PtzRecord& record, const char* text, _tagPTZINFO* info);

}  // namespace netdev
