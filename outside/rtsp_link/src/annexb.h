// Splits an H.264 byte stream (ITU-T H.264 Annex B) into its NAL units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rtsp_link {

// The NAL units of data, each without its start code (00 00 01 or 00 00 00 01). Bytes before the
// first start code are no unit and are skipped; trailing zero bytes of a unit belong to the next
// start code; empty units are left out. Data without any start code gives no unit.
std::vector<std::span<const uint8_t>> SplitAnnexB(std::span<const uint8_t> data);

}  // namespace rtsp_link
