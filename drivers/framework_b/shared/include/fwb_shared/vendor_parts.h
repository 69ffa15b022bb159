// Answers several framework-B vendor drivers give alike: the PTZ capabilities of the drivers whose
// camera takes its moves by its own interface or SDK, and the talk-back format the host is told.
#pragma once

#include <cstdint>

#include "devbase/netdev_types.h"

namespace fwbshared {

// Flags 0-6 and 8, pan and tilt speeds 0-100 with default 50, presets as given.
void FillSdkPtzCapabilities(_tagPTZINFO* info, int presets);

// A 16-bit, 8000 Hz, one-channel talk-back format with the wave tag given (1 PCM, 7 mu-law), its
// subtype the tag's: *wave and *type are the device's own, which the host reads through the type.
void FillTalkFormat(uint16_t tag, WAVEFORMATEX* wave, AM_MEDIA_TYPE* type);

}  // namespace fwbshared
