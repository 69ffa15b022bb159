// What the recorder driver reads of H.264 NAL units (ITU-T H.264 7.3): the picture size of a
// sequence parameter set and whether an IDR slice is an I or SI slice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace dvr {

// The unit's payload with its emulation-prevention bytes (the 03 of 00 00 03) removed, as 7.4.1
// defines the RBSP; at most `limit` bytes of the result.
std::vector<uint8_t> UnitToRbsp(std::span<const uint8_t> unit, size_t limit = SIZE_MAX);

// Width and height of a sequence parameter set (the unit from its header byte on), cropping
// applied. Nothing when the unit ends before the cropping fields, a field is out of its range, or
// the size is not positive. A coded size beyond 16384 a side is given as it is coded (each side at
// most INT_MAX), uncropped, so it fails IsPictureSize.
std::optional<std::pair<int, int>> ParseSpsSize(std::span<const uint8_t> unit);

// Whether an IDR slice (the unit from its header byte on) carries slice type 2, 4, 7 or 9 (I, SI).
bool IsIntraSlice(std::span<const uint8_t> unit);

}  // namespace dvr
