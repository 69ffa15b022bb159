/*
 * Decodes just enough of the H.264, H.265, MPEG-4, JPEG and H.263 headers to learn a picture's
 * size, rate, coded time or intra type. The two NAL unit readers first copy the payload without
 * its emulation prevention bytes; the MPEG-4 and H.263 ones read the input in place. These four
 * walk the fields through a BitReader, so even unused fields must be consumed at their exact
 * width, or everything behind them shifts. ParseMpeg4Config comes before ParseMpeg4Vop, as the
 * time resolution it yields sets the width of the VOP's increment. No state is kept between calls.
 */
#include "picture_parsers.h"

#include <algorithm>
#include <string_view>

namespace rtsp_client {
namespace {

// Parameter sets and configurations are small; anything longer is read only this far.
constexpr size_t kMaxHeaderBytes = 4096;

// MSB-first bit reader; reading past the end sets `failed` and yields zeros.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  uint32_t Bit() {
    if (m_pos >= m_bytes.size() * 8) {
      failed = true;
      return 0;
    }
    // Position 10, for example, is byte 1 shifted right by 5: the third bit from the top.
    uint32_t b = (m_bytes[m_pos / 8] >> (7 - m_pos % 8)) & 1;
    ++m_pos;
    return b;
  }
  void Skip(size_t n) {
    // Landing exactly on the end is no failure yet; only the next read is.
    m_pos += n;
    if (m_pos > m_bytes.size() * 8) failed = true;
  }
  // Exp-Golomb ue(v); values beyond 32 bits of prefix are malformed.
  uint32_t Ue() {
    // Counts the zeros before the first 1, then reads as many bits again: 00101 has two zeros, so
    // 3 + 1 = 4. With at most 31 zeros the largest result is 2^32 - 2, so callers may add 1
    // without wrapping.
    int zeros = 0;
    while (Bit() == 0) {
      if (failed || ++zeros > 31) {
        failed = true;
        return 0;
      }
    }
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
  }
  int32_t Se() {
    // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 give 1, -1, 2, -2.
    uint32_t k = Ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  bool failed = false;

 private:
  std::span<const uint8_t> m_bytes;
  size_t m_pos = 0;
};

// The payload with emulation prevention bytes (00 00 03) removed, after `header` bytes.
std::vector<uint8_t> Rbsp(std::span<const uint8_t> nal, size_t header) {
  std::vector<uint8_t> out;
  if (nal.size() <= header) return out;
  size_t end = std::min(nal.size(), kMaxHeaderBytes);
  out.reserve(end - header);
  int zeros = 0;
  for (size_t i = header; i < end; ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      // The count starts afresh after a removed byte, so 00 00 03 00 00 03 loses both of its 03
      // bytes.
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    out.push_back(nal[i]);
  }
  return out;
}

// Reads a list only to get past it. Once next becomes 0 no more deltas are coded and the remaining
// entries repeat last, so a first delta of -8 ends the reading after one code.
void SkipScalingList(BitReader& r, int size) {
  // A delta is -128..127 in a valid stream; a camera's may be anything Se() reads.
  int64_t last = 8, next = 8;
  for (int j = 0; j < size && !r.failed; ++j) {
    // The second modulo keeps the result in 0..255 for negative sums, as % keeps the sign: -3
    // becomes 253.
    if (next != 0) next = ((last + r.Se()) % 256 + 256) % 256;
    last = next == 0 ? last : next;
  }
}

bool PlausibleSize(int w, int h) { return w > 0 && h > 0 && w <= kMostPictureSide && h <= kMostPictureSide; }

// The size a header read whole declares: nullopt when it is none (nothing left after the crop),
// marked too big beyond what the client takes.
std::optional<SequenceInfo> DeclaredSize(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  SequenceInfo info;
  if (width > kMostPictureSide || height > kMostPictureSide) {
    info.tooBig = true;
    return info;
  }
  info.width = static_cast<int>(width);
  info.height = static_cast<int>(height);
  return info;
}

// The presence flags of all sub-layers come before any sub-layer's data, so they are remembered
// first. The caller must keep maxSubLayersMinus1 within the arrays of 8.
void SkipH265ProfileTierLevel(BitReader& r, unsigned maxSubLayersMinus1) {
  r.Skip(88);  // general profile space, tier, profile, compatibility and constraint flags
  r.Skip(8);   // general_level_idc
  bool profilePresent[8] = {}, levelPresent[8] = {};
  for (unsigned i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = r.Bit();
    levelPresent[i] = r.Bit();
  }
  // When there are sub-layers the flags are padded to eight pairs: with 2 of them, two pairs are
  // read and six skipped.
  if (maxSubLayersMinus1 > 0)
    for (unsigned i = maxSubLayersMinus1; i < 8; ++i) r.Skip(2);
  for (unsigned i = 0; i < maxSubLayersMinus1; ++i) {
    if (profilePresent[i]) r.Skip(88);
    if (levelPresent[i]) r.Skip(8);
  }
}

// The width of a field holding 0 to resolution - 1, at least one bit: 25 takes 5 bits, 30000 takes
// 15, and 1 still takes 1.
int BitsFor(int resolution) {
  int bits = 1;
  while ((1 << bits) < resolution) ++bits;
  return bits;
}

// The offset just past the first MPEG-4 start code 00 00 01 <code in [lo, hi]>, or npos.
size_t FindStartCode(std::span<const uint8_t> in, uint8_t lo, uint8_t hi) {
  for (size_t i = 0; i + 3 < in.size(); ++i)
    if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1 && in[i + 3] >= lo && in[i + 3] <= hi) return i + 4;
  return std::string_view::npos;
}

}  // namespace

std::optional<SequenceInfo> ParseH264Sps(std::span<const uint8_t> nal) {
  if (nal.empty() || (nal[0] & 0x1F) != 7) return std::nullopt;
  std::vector<uint8_t> rbsp = Rbsp(nal, 1);
  BitReader r(rbsp);
  unsigned profile = r.Bits(8);
  r.Skip(16);  // constraint flags, level_idc
  r.Ue();      // seq_parameter_set_id
  // Profiles outside the list below do not carry the chroma format and imply 4:2:0, which is 1.
  unsigned chroma = 1;
  bool separatePlanes = false;
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
    case 139: case 134: case 135:
      chroma = r.Ue();
      if (chroma > 3) return std::nullopt;
      if (chroma == 3) separatePlanes = r.Bit();
      r.Ue();  // bit depths
      r.Ue();
      r.Bit();  // qpprime_y_zero_transform_bypass_flag
      if (r.Bit()) {
        // Each list has its own presence flag; the first six have 16 entries, the others 64. Only
        // 4:4:4 has twelve lists instead of eight.
        for (int i = 0; i < (chroma == 3 ? 12 : 8) && !r.failed; ++i)
          if (r.Bit()) SkipScalingList(r, i < 6 ? 16 : 64);
      }
      break;
    default:
      break;
  }
  r.Ue();  // log2_max_frame_num_minus4
  unsigned pocType = r.Ue();
  if (pocType == 0) {
    r.Ue();
  } else if (pocType == 1) {
    r.Bit();
    r.Se();
    r.Se();
    unsigned cycle = r.Ue();
    // Bounds the loop below, whose count comes from the peer.
    if (cycle > 255) return std::nullopt;
    for (unsigned i = 0; i < cycle && !r.failed; ++i) r.Se();
  } else if (pocType != 2) {
    return std::nullopt;
  }
  r.Ue();   // max_num_ref_frames
  r.Bit();  // gaps_in_frame_num_value_allowed_flag
  uint32_t widthMbs = r.Ue() + 1;
  uint32_t heightUnits = r.Ue() + 1;
  bool frameMbsOnly = r.Bit();
  if (!frameMbsOnly) r.Bit();
  r.Bit();  // direct_8x8_inference_flag
  uint32_t crop[4] = {};
  if (r.Bit())
    for (uint32_t& c : crop) c = r.Ue();
  // One check covers all the reads above, since the failure flag is never cleared. It stands
  // before the optional part, so a header cut later still gives its size.
  if (r.failed) return std::nullopt;

  // Cropping counts in chroma sample units, doubled vertically when fields may be coded. A
  // progressive 4:2:0 stream with 120 by 68 macroblocks is 1920x1088, and a bottom crop of 4 takes
  // off 4 * 2 lines, leaving 1080. The 64-bit sums let an oversized crop come out negative, which
  // DeclaredSize rejects.
  unsigned arrayType = separatePlanes ? 0 : chroma;
  int cropX = arrayType == 0 ? 1 : (arrayType == 3 ? 1 : 2);
  int cropY = (arrayType == 0 ? 1 : (arrayType == 1 ? 2 : 1)) * (frameMbsOnly ? 1 : 2);
  int64_t width = int64_t{widthMbs} * 16 - int64_t{cropX} * (int64_t{crop[0]} + crop[1]);
  int64_t height = int64_t{heightUnits} * 16 * (frameMbsOnly ? 1 : 2) - int64_t{cropY} * (int64_t{crop[2]} + crop[3]);
  std::optional<SequenceInfo> declared = DeclaredSize(width, height);
  if (!declared || declared->tooBig) return declared;
  SequenceInfo info = *declared;

  if (r.Bit()) {  // vui_parameters_present_flag
    if (r.Bit() && r.Bits(8) == 255) r.Skip(32);  // aspect ratio, extended SAR
    if (r.Bit()) r.Bit();                          // overscan
    if (r.Bit()) {                                 // video signal type
      r.Skip(4);
      if (r.Bit()) r.Skip(24);
    }
    if (r.Bit()) {  // chroma location
      r.Ue();
      r.Ue();
    }
    if (r.Bit()) {  // timing_info_present_flag
      uint32_t unitsInTick = r.Bits(32);
      uint32_t timeScale = r.Bits(32);
      // A tick is a field's time, so a frame lasts two: a scale of 50 with 1 unit per tick is 25
      // frames per second. A cut here leaves fps at 0 and keeps the size.
      if (!r.failed && unitsInTick > 0 && timeScale > 0) info.fps = timeScale / (2.0 * unitsInTick);
    }
  }
  return info;
}

std::optional<SequenceInfo> ParseH265Sps(std::span<const uint8_t> nal) {
  if (nal.size() < 2 || ((nal[0] >> 1) & 0x3F) != 33) return std::nullopt;
  std::vector<uint8_t> rbsp = Rbsp(nal, 2);
  BitReader r(rbsp);
  r.Skip(4);  // sps_video_parameter_set_id
  unsigned maxSubLayersMinus1 = r.Bits(3);
  // Also keeps the sub-layer arrays in SkipH265ProfileTierLevel within bounds.
  if (maxSubLayersMinus1 > 6) return std::nullopt;
  r.Bit();  // sps_temporal_id_nesting_flag
  SkipH265ProfileTierLevel(r, maxSubLayersMinus1);
  r.Ue();  // sps_seq_parameter_set_id
  unsigned chroma = r.Ue();
  if (chroma > 3) return std::nullopt;
  bool separatePlanes = chroma == 3 && r.Bit();
  // These are luma samples already, not macroblocks as in H.264; only the window below is in
  // chroma units. For 4:2:0, height 1088 with a bottom offset of 4 gives 1080.
  uint32_t width = r.Ue();
  uint32_t height = r.Ue();
  uint32_t win[4] = {};
  if (r.Bit())
    for (uint32_t& w : win) w = r.Ue();
  if (r.failed) return std::nullopt;
  unsigned arrayType = separatePlanes ? 0 : chroma;
  int subW = (arrayType == 1 || arrayType == 2) ? 2 : 1;
  int subH = arrayType == 1 ? 2 : 1;
  int64_t w = int64_t{width} - int64_t{subW} * (int64_t{win[0]} + win[1]);
  int64_t h = int64_t{height} - int64_t{subH} * (int64_t{win[2]} + win[3]);
  return DeclaredSize(w, h);
}

std::optional<Mpeg4Vol> ParseMpeg4Config(std::span<const uint8_t> config) {
  // Codes 20 to 2F open a video object layer; what precedes it is passed over.
  size_t at = FindStartCode(config, 0x20, 0x2F);
  if (at == std::string_view::npos) return std::nullopt;
  // MPEG-4 Visual has no emulation prevention; start codes cannot occur inside the header.
  BitReader r(config.subspan(at, std::min(config.size() - at, kMaxHeaderBytes)));
  r.Bit();      // random_accessible_vol
  r.Skip(8);    // video_object_type_indication
  unsigned verid = 1;
  if (r.Bit()) {  // is_object_layer_identifier
    verid = r.Bits(4);
    r.Skip(3);
  }
  if (r.Bits(4) == 15) r.Skip(16);  // aspect_ratio_info: extended PAR
  if (r.Bit()) {                    // vol_control_parameters
    r.Skip(3);                      // chroma_format, low_delay
    if (r.Bit()) r.Skip(79);        // vbv_parameters with their markers
  }
  unsigned shape = r.Bits(2);
  if (shape == 3 && verid != 1) r.Skip(4);
  if (!r.Bit()) return std::nullopt;  // marker
  Mpeg4Vol vol;
  vol.timeResolution = static_cast<int>(r.Bits(16));
  if (!r.Bit() || vol.timeResolution == 0) return std::nullopt;  // marker
  if (r.Bit()) {  // fixed_vop_rate
    // The increment is as wide as the resolution demands: 30000 means 15 bits, and an increment of
    // 1001 then gives about 29.97 frames per second.
    uint32_t increment = r.Bits(BitsFor(vol.timeResolution));
    if (increment > 0) vol.seq.fps = static_cast<double>(vol.timeResolution) / increment;
  }
  if (shape == 0) {  // rectangular
    r.Bit();
    int width = static_cast<int>(r.Bits(13));
    r.Bit();
    int height = static_cast<int>(r.Bits(13));
    // A 13-bit side cannot exceed 8191, so tooBig is never set here. A zero side leaves the size
    // at 0 but still returns the time resolution.
    if (!r.failed && PlausibleSize(width, height)) {
      vol.seq.width = width;
      vol.seq.height = height;
    }
  }
  if (r.failed) return std::nullopt;
  return vol;
}

std::optional<Mpeg4Vop> ParseMpeg4Vop(std::span<const uint8_t> vop, int timeResolution) {
  if (vop.size() < 5 || vop[0] != 0 || vop[1] != 0 || vop[2] != 1 || vop[3] != 0xB6 || timeResolution <= 0)
    return std::nullopt;
  BitReader r(vop.subspan(4, std::min<size_t>(vop.size() - 4, 64)));
  Mpeg4Vop out;
  out.codingType = static_cast<int>(r.Bits(2));
  // Each 1 bit counts a second and a 0 ends the run, so 110 is two seconds. Running out of data
  // also reads as 0, and the marker check after the loop then rejects the picture.
  while (r.Bit() == 1) {
    if (r.failed || ++out.moduloSeconds > 3600) return std::nullopt;
  }
  if (!r.Bit()) return std::nullopt;  // marker
  out.increment = static_cast<int>(r.Bits(BitsFor(timeResolution)));
  if (r.failed) return std::nullopt;
  return out;
}

std::optional<SequenceInfo> ParseJpegSize(std::span<const uint8_t> jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  size_t pos = 2;
  while (pos + 4 <= jpeg.size()) {
    if (jpeg[pos] != 0xFF) return std::nullopt;
    uint8_t marker = jpeg[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    size_t len = (size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
    if (len < 2) return std::nullopt;
    // C4, C8 and CC lie in the range of the frame headers but are not frame headers: C4, for one,
    // defines Huffman tables.
    bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (len < 7 || pos + 2 + 7 > jpeg.size()) return std::nullopt;
      // Behind the marker, length and precision byte the height comes first, then the width.
      return DeclaredSize((jpeg[pos + 7] << 8) | jpeg[pos + 8], (jpeg[pos + 5] << 8) | jpeg[pos + 6]);
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan or end before any frame header
    // The length counts its own two bytes but not the marker: a segment of length 16 moves the
    // position by 18.
    pos += 2 + len;
  }
  return std::nullopt;
}

std::optional<bool> H263IsIntra(std::span<const uint8_t> picture) {
  BitReader r(picture.subspan(0, std::min<size_t>(picture.size(), 32)));
  // Sixteen zeros, a one and five zeros, read as one 22-bit number.
  if (r.Bits(22) != 0x20) return std::nullopt;  // picture start code
  r.Skip(8);                                    // temporal reference
  if (r.Bits(2) != 2) return std::nullopt;      // PTYPE bits 1-2: marker 1, zero 0
  r.Skip(3);                                    // split screen, document camera, freeze release
  unsigned format = r.Bits(3);
  if (r.failed || format == 0) return std::nullopt;
  // Format 7 announces the extended header, where the picture type sits further on; any other
  // format has it in the very next bit.
  if (format != 7) return r.Bit() == 0;  // picture coding type: 0 intra
  unsigned ufep = r.Bits(3);
  // The optional part is present only when this field is 1; with 0 the picture type follows
  // directly.
  if (ufep == 1) r.Skip(18);  // OPPTYPE
  else if (ufep != 0) return std::nullopt;
  unsigned type = r.Bits(3);  // MPPTYPE picture type code: 000 I
  if (r.failed) return std::nullopt;
  return type == 0;
}

std::vector<std::span<const uint8_t>> SplitAnnexB(std::span<const uint8_t> in) {
  std::vector<std::span<const uint8_t>> out;
  size_t start = std::string_view::npos;
  size_t i = 0;
  // Ends the unit begun at start, if one was; bytes before the first start code are thus left out.
  // In 67 42 00 00 00 01 68 after a start code, the extra zero of the longer code is trimmed,
  // giving 67 42 and 68.
  auto close = [&](size_t end) {
    if (start == std::string_view::npos) return;
    while (end > start && in[end - 1] == 0) --end;  // trailing zero bytes belong to the next start code
    // The spans point into the input, which must outlive them.
    if (end > start) out.push_back(in.subspan(start, end - start));
  };
  while (i + 2 < in.size()) {
    if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1) {
      close(i);
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  // The last unit has no start code after it, so the end of the input closes it.
  close(in.size());
  return out;
}

}  // namespace rtsp_client
