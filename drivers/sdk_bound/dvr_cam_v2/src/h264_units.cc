/*
 * Draws a picture size or an intra flag from raw H.264 NAL units. Both parsers skip the unit's
 * header byte, let UnitToRbsp take out the emulation-prevention bytes and walk the result with a
 * BitReader. Fields have to be read in stream order, even those whose value is ignored, because
 * the length of one code decides where the next begins. The reader remembers a failed read, so a
 * parser can read on and judge the outcome later.
 */
#include "h264_units.h"

#include <algorithm>
#include <limits>

#include "devbase/netdev_types.h"

namespace dvr {

namespace {

// Reads bits MSB first; a read past the end sets `over` and gives -1.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
  int64_t Bits(int n) {
    int64_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (m_pos >= m_bytes.size() * 8) {
        over = true;
        return -1;
      }
      v = (v << 1) | ((m_bytes[m_pos / 8] >> (7 - m_pos % 8)) & 1);
      ++m_pos;
    }
    return v;
  }
  // An Exp-Golomb code: counts the zeros before the first 1, then reads as many bits after it.
  // Bits 00101 have two zeros and a rest of 01, giving 4 - 1 + 1 = 4. A lone 1 gives 0.
  int64_t Ue() {
    int zeros = 0;
    for (;;) {
      const int64_t b = Bits(1);
      if (b < 0) return -1;
      if (b == 1) break;
      if (++zeros > 31) {  // beyond 32-bit codes: no valid field
        over = true;
        return -1;
      }
    }
    const int64_t rest = Bits(zeros);
    if (rest < 0) return -1;
    return (int64_t{1} << zeros) - 1 + rest;
  }
  // Unfolds the unsigned code into 0, 1, -1, 2, -2 and so on: code 3 gives 2, code 4 gives -2. A
  // failed read gives 0, which is also a valid value, so only `over` tells the two apart.
  int64_t Se() {
    const int64_t k = Ue();
    if (k < 0) return 0;
    return (k % 2) ? (k + 1) / 2 : -(k / 2);
  }
  bool over = false;

 private:
  std::span<const uint8_t> m_bytes;
  size_t m_pos = 0;
};

bool HasChromaFields(int64_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<uint8_t> UnitToRbsp(std::span<const uint8_t> unit, size_t limit) {
  std::vector<uint8_t> out;
  out.reserve(std::min(unit.size(), limit));
  int zeros = 0;
  for (uint8_t b : unit) {
    if (out.size() >= limit) break;
    if (zeros >= 2 && b == 3) {
      // Counting restarts after a dropped 03, so 00 00 03 00 00 03 loses both 03 bytes and keeps
      // its four zeros.
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::optional<std::pair<int, int>> ParseSpsSize(std::span<const uint8_t> unit) {
  if (unit.size() < 2) return std::nullopt;
  const std::vector<uint8_t> rbsp = UnitToRbsp(unit.subspan(1));
  BitReader r(rbsp);
  const int64_t profile = r.Bits(8);
  r.Bits(16);  // constraint flags, level
  r.Ue();      // seq_parameter_set_id
  // Profiles without the chroma field are 4:2:0, which is value 1.
  int64_t chroma = 1;
  bool separatePlanes = false;
  if (HasChromaFields(profile)) {
    chroma = r.Ue();
    if (chroma < 0 || chroma > 3) return std::nullopt;
    if (chroma == 3) separatePlanes = r.Bits(1) == 1;
    r.Ue();
    r.Ue();      // bit depths
    r.Bits(1);   // qpprime_y_zero_transform_bypass_flag
    if (r.Bits(1) == 1) {  // seq_scaling_matrix_present_flag
      const int lists = chroma != 3 ? 8 : 12;
      for (int i = 0; i < lists && !r.over; ++i) {
        if (r.Bits(1) != 1) continue;
        const int size = i < 6 ? 16 : 64;
        int64_t last = 8, next = 8;
        for (int j = 0; j < size && !r.over; ++j) {
          // The list values are decoded only to get past them. Once next is 0 the list has no
          // further codes in the stream, and reading more would lose the position.
          if (next != 0) next = (last + r.Se() + 256) % 256;
          last = next == 0 ? last : next;
        }
      }
    }
  }
  r.Ue();  // log2_max_frame_num_minus4
  const int64_t pocType = r.Ue();
  if (pocType == 0) {
    r.Ue();
  } else if (pocType == 1) {
    r.Bits(1);
    r.Se();
    r.Se();
    const int64_t cycle = r.Ue();
    if (cycle < 0 || cycle > 255) return std::nullopt;
    for (int64_t i = 0; i < cycle && !r.over; ++i) r.Se();
  } else if (pocType != 2) {
    return std::nullopt;
  }
  r.Ue();      // max_num_ref_frames
  r.Bits(1);   // gaps_in_frame_num_value_allowed_flag
  const int64_t widthMbs = r.Ue();
  const int64_t heightUnits = r.Ue();
  const int64_t frameMbsOnly = r.Bits(1);
  if (frameMbsOnly == 0) r.Bits(1);  // mb_adaptive_frame_field_flag
  r.Bits(1);                          // direct_8x8_inference_flag
  int64_t crop[4] = {0, 0, 0, 0};
  if (r.Bits(1) == 1)
    for (int64_t& c : crop) c = r.Ue();
  if (r.over || widthMbs < 0 || heightUnits < 0) return std::nullopt;
  // A coded picture larger than any taken is told as its coded size, cropping or not, so the
  // caller sees it for what it is rather than keeping the size it had.
  const int64_t codedWidth = (widthMbs + 1) * 16, codedHeight = (2 - frameMbsOnly) * (heightUnits + 1) * 16;
  if (!IsPictureSize(codedWidth, codedHeight)) {
    constexpr int64_t kMost = std::numeric_limits<int>::max();
    return std::make_pair(static_cast<int>(std::min(codedWidth, kMost)), static_cast<int>(std::min(codedHeight, kMost)));
  }
  const int64_t arrayType = separatePlanes ? 0 : chroma;
  const int64_t subWidth = (arrayType == 1 || arrayType == 2) ? 2 : 1;
  const int64_t subHeight = arrayType == 1 ? 2 : 1;
  const int64_t cropX = arrayType == 0 ? 1 : subWidth;
  // Crop fields count in these units. With widthMbs 119, heightUnits 67, frameMbsOnly 1 and chroma
  // 1 the coded size is 1920 by 1088; cropY is 2, so a bottom crop of 4 takes 8 rows and leaves
  // 1080.
  const int64_t cropY = (arrayType == 0 ? 1 : subHeight) * (2 - frameMbsOnly);
  const int64_t width = (widthMbs + 1) * 16 - cropX * (crop[0] + crop[1]);
  const int64_t height = (2 - frameMbsOnly) * (heightUnits + 1) * 16 - cropY * (crop[2] + crop[3]);
  if (width <= 0 || height <= 0) return std::nullopt;
  return std::make_pair(static_cast<int>(width), static_cast<int>(height));
}

bool IsIntraSlice(std::span<const uint8_t> unit) {
  if (unit.size() < 2) return false;
  // Sixteen bytes are enough: one Ue code takes at most 63 bits, so two take 126 of the 128.
  const std::vector<uint8_t> rbsp = UnitToRbsp(unit.subspan(1), 16);
  BitReader r(rbsp);
  r.Ue();  // first_mb_in_slice
  const int64_t type = r.Ue();
  return type == 2 || type == 4 || type == 7 || type == 9;
}

}  // namespace dvr
