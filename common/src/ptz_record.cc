/*
 * Copies a PtzRecord into the caller's _tagPTZINFO and does nothing when that is null. The
 * overload with text stores only the pointer, so the string must outlive the structure's use of
 * it.
 */
#include "common/ptz_record.h"

#include <cstring>

namespace netdev {

void WritePtzInfo(const PtzRecord& record, _tagPTZINFO* info) {
  if (!info) return;
  std::memcpy(info->caps, record.caps.data(), sizeof info->caps);
  info->panSpeedMin = record.pan.min;
  info->panSpeedMax = record.pan.max;
  info->panSpeedDefault = record.pan.initial;
  info->tiltSpeedMin = record.tilt.min;
  info->tiltSpeedMax = record.tilt.max;
  info->tiltSpeedDefault = record.tilt.initial;
  info->presetCount = record.presets;
}

void WritePtzInfo(const PtzRecord& record, const char* text, _tagPTZINFO* info) {
  if (!info) return;
  WritePtzInfo(record, info);
  info->pText = text;
}

}  // namespace netdev
