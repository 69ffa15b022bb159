// The image value range of the cameras whose brightness, contrast, saturation, hue and sharpness
// (properties 0 to 4) all run 0..100 in steps of 1 around a middle default of 50.
#pragma once

#include "platform/win_types.h"

namespace stream_readers {

// E_INVALIDARG for a property outside 0..4, E_POINTER when min, max or step is null; def may be
// null. Nothing is written on failure.
HRESULT PercentImageRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def);

}  // namespace stream_readers
