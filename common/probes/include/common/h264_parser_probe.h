// H.264 picture size from the first sequence parameter set of a frame, walking its NAL units the
// way a codec parser does, under the library's codec-parser lock.
#pragma once

#include <cstdint>
#include <span>

#include "platform/sync.h"

namespace netdev {

// The library's one lock around every use of libavcodec (and this probe); held by any code of the
// library that opens a codec or parser.
platform::CritSec& CodecParserLock();

// Walks the NAL units of one frame: SEI, PPS and other non-slice units are passed over, the first
// SPS gives the size (cropped as GetH264VideoSize does). 0 size found; -1 when the SPS does not
// decode, when a coded slice (types 1, 5) comes before any SPS, or when no SPS is found.
int ParseH264NalUnitsForSize(std::span<const uint8_t> frame, int* width, int* height);

// 1 when the frame carries a sequence parameter set that decodes (width and height written), else
// 0 with the outputs untouched. Holds CodecParserLock() for the call.
int GetH264SizeByParser(std::span<const uint8_t> frame, int* width, int* height);

}  // namespace netdev
