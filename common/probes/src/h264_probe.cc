// The H.264 sequence parameter set reader behind GetH264VideoSize, ReadH264SequenceParameterSet and
// the NAL-unit walk, and the slice type of a coded slice.
#include <algorithm>
#include <optional>

#include "bit_reader.h"
#include "devbase/netdev_types.h"
#include "common/aligned_memory.h"
#include "common/h264_parser_probe.h"
#include "common/stream_probes.h"

namespace netdev {
namespace {

constexpr size_t kNoStartCode = static_cast<size_t>(-1);

void Put(int* out, int v) {
  if (out) *out = v;
}

// Offset of the first 00 00 01 at or after `from` that has at least one byte after it.
size_t FindStartCode(std::span<const uint8_t> data, size_t from) {
  for (size_t i = from; i + 3 < data.size(); ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  return kNoStartCode;
}

// Copies a parameter set's payload into out (room for in.size() bytes) without its emulation
// prevention bytes (the 03 of 00 00 03); the bytes copied.
size_t Unescape(std::span<const uint8_t> in, uint8_t* out) {
  size_t n = 0;
  unsigned zeros = 0;
  for (const uint8_t b : in) {
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out[n++] = b;
  }
  return n;
}

// The profiles whose sets carry chroma_format_idc, the bit depths and the scaling matrices
// (H.264 7.3.2.1.1); every other profile is 4:2:0 with 8-bit samples and flat matrices.
bool HasChromaFormat(uint32_t profileIdc) {
  switch (profileIdc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
    case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

// Skips one scaling list of H.264 7.3.2.1.1.1.
void SkipScalingList(BitReader& br, int size) {
  int64_t last = 8, next = 8;
  for (int j = 0; j < size && !br.Failed(); ++j) {
    if (next != 0) next = ((last + br.Se()) % 256 + 256) % 256;
    last = next == 0 ? last : next;
  }
}

// What a set says that its readers here use.
struct SpsFields {
  H264PictureSize size;
  uint32_t maxNumRefFrames = 0;
};

// An SPS payload (RBSP without the NAL header byte, bits up to the stop bit) up to its frame
// cropping offsets; nullopt when it ends before them or a field that shapes the rest is out of its
// range.
std::optional<SpsFields> ParseSps(BitReader& br) {
  const uint32_t profileIdc = br.GetBits(8);
  br.Skip(8);  // constraint flags and reserved bits
  br.Skip(8);  // level_idc
  br.Ue();     // seq_parameter_set_id
  uint32_t chromaFormat = 1;
  bool separatePlanes = false;
  if (HasChromaFormat(profileIdc)) {
    chromaFormat = br.Ue();
    if (chromaFormat > 3) return std::nullopt;
    if (chromaFormat == 3) separatePlanes = br.GetBit();
    br.Ue();                // bit_depth_luma_minus8
    br.Ue();                // bit_depth_chroma_minus8
    br.Skip(1);             // qpprime_y_zero_transform_bypass_flag
    if (br.GetBit()) {      // seq_scaling_matrix_present_flag
      const int lists = chromaFormat == 3 ? 12 : 8;
      for (int i = 0; i < lists && !br.Failed(); ++i)
        if (br.GetBit()) SkipScalingList(br, i < 6 ? 16 : 64);
    }
  }
  br.Ue();  // log2_max_frame_num_minus4
  switch (br.Ue()) {  // pic_order_cnt_type
    case 0:
      br.Ue();  // log2_max_pic_order_cnt_lsb_minus4
      break;
    case 1: {
      br.Skip(1);  // delta_pic_order_always_zero_flag
      br.Se();     // offset_for_non_ref_pic
      br.Se();     // offset_for_top_to_bottom_field
      const uint32_t cycle = br.Ue();
      if (cycle > 255) return std::nullopt;
      for (uint32_t i = 0; i < cycle && !br.Failed(); ++i) br.Se();
      break;
    }
    case 2:
      break;
    default:
      return std::nullopt;
  }
  SpsFields f;
  f.maxNumRefFrames = br.Ue();
  br.Skip(1);  // gaps_in_frame_num_value_allowed_flag
  const int64_t widthMbs = int64_t{br.Ue()} + 1;
  const int64_t heightMapUnits = int64_t{br.Ue()} + 1;
  const bool frameMbsOnly = br.GetBit();
  if (!frameMbsOnly) br.Skip(1);  // mb_adaptive_frame_field_flag
  br.Skip(1);                     // direct_8x8_inference_flag
  int64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (br.GetBit()) {  // frame_cropping_flag
    cropLeft = br.Ue();
    cropRight = br.Ue();
    cropTop = br.Ue();
    cropBottom = br.Ue();
  }
  if (br.Failed()) return std::nullopt;
  // A set that reads whole gives its size however large, so a size beyond every picture is told
  // apart from a set that does not decode; the callers refuse it as a picture size.
  f.size.codedWidth = 16 * widthMbs;
  f.size.codedHeight = 16 * heightMapUnits * (frameMbsOnly ? 1 : 2);
  // The offsets count chroma samples: with separate colour planes each plane is coded as a
  // monochrome picture, and a field-coded frame counts its vertical offsets in field lines.
  const uint32_t arrayType = separatePlanes ? 0 : chromaFormat;
  const int64_t unitX = arrayType == 1 || arrayType == 2 ? 2 : 1;
  const int64_t unitY = (arrayType == 1 ? 2 : 1) * (frameMbsOnly ? 1 : 2);
  const int64_t width = f.size.codedWidth - unitX * (cropLeft + cropRight);
  const int64_t height = f.size.codedHeight - unitY * (cropTop + cropBottom);
  if (width > 0 && height > 0) {
    f.size.width = width;
    f.size.height = height;
  }
  return f;
}

// Decodes the NAL unit whose payload (after the header byte) starts at data[begin] as an SPS: the
// payload runs to the next start code, emulation prevention bytes (00 00 03) are dropped, trailing
// zero bytes are cut and the reader stops before the RBSP stop bit. 1 decoded, 0 not an SPS
// that decodes, -1 out of memory.
int DecodeSpsPayload(std::span<const uint8_t> data, size_t begin, SpsFields* fields) {
  std::span<const uint8_t> in = data.subspan(begin);
  for (size_t i = 2; i < in.size(); ++i) {
    if (in[i - 2] == 0 && in[i - 1] == 0 && in[i] <= 2) {  // 00 00 00, 00 00 01, 00 00 02
      in = in.first(i - 2);
      break;
    }
  }
  if (in.size() > UINT32_MAX / 2) return 0;
  auto* rbsp = static_cast<uint8_t*>(AlignedAllocZero64(static_cast<uint32_t>(in.size())));
  if (!rbsp) return -1;
  size_t n = Unescape(in, rbsp);
  while (n > 0 && rbsp[n - 1] == 0) --n;
  int result = 0;
  if (n > 0) {
    const unsigned trailing = static_cast<unsigned>(__builtin_ctz(rbsp[n - 1]));
    BitReader br(std::span<const uint8_t>(rbsp, n), n * 8 - trailing - 1);
    if (auto parsed = ParseSps(br)) {
      *fields = *parsed;
      result = 1;
    }
  }
  AlignedFree(rbsp);
  return result;
}

// The size of the set whose payload starts at data[begin] as the size probes take it: a set of
// more than 30 reference frames is not one they read, and a cropping window that leaves nothing
// is ignored, as decoders ignore it (libavcodec among them), so the picture is the coded one.
int DecodeProbedSps(std::span<const uint8_t> data, size_t begin, H264PictureSize* size) {
  SpsFields fields;
  const int result = DecodeSpsPayload(data, begin, &fields);
  if (result != 1) return result;
  if (fields.maxNumRefFrames > 30) return 0;
  *size = fields.size;
  if (size->width == 0) {
    size->width = size->codedWidth;
    size->height = size->codedHeight;
  }
  return 1;
}

bool IsTakenSize(const H264PictureSize& size) { return IsPictureSize(size.width, size.height); }

}  // namespace

int GetH264VideoSize(std::span<const uint8_t> data, int* width, int* height) {
  const size_t start = FindStartCode(data, 0);
  if (start == kNoStartCode) return 0;
  H264PictureSize size;
  int result = DecodeProbedSps(data, start + 4, &size);
  if (result == 1 && !IsTakenSize(size)) result = 0;  // refused as a picture size
  if (result == 1) {
    Put(width, static_cast<int>(size.width));
    Put(height, static_cast<int>(size.height));
  }
  return result;
}

bool H264SizeBeyondPictures(std::span<const uint8_t> data) {
  const size_t start = FindStartCode(data, 0);
  H264PictureSize size;
  return start != kNoStartCode && DecodeProbedSps(data, start + 4, &size) == 1 &&
         (size.width > kMaxPictureSide || size.height > kMaxPictureSide);
}

int ReadH264SequenceParameterSet(std::span<const uint8_t> unit, H264PictureSize* size) {
  if (unit.size() < 2 || (unit[0] & 0x1F) != 7) return 0;
  SpsFields fields;
  const int result = DecodeSpsPayload(unit, 1, &fields);
  if (result == 1 && size) *size = fields.size;
  return result;
}

int GetH264SliceType(std::span<const uint8_t> unit) {
  // first_mb_in_slice and slice_type take at most 126 bits; 24 escaped bytes hold at least 16
  // unescaped ones.
  constexpr size_t kFieldBytes = 24;
  if (unit.size() < 2) return -1;
  uint8_t rbsp[kFieldBytes];
  const size_t n = Unescape(unit.subspan(1, std::min(unit.size() - 1, kFieldBytes)), rbsp);
  BitReader br(std::span<const uint8_t>(rbsp, n));
  br.Ue();  // first_mb_in_slice
  const uint32_t type = br.Ue();
  return br.Failed() || type > 9 ? -1 : static_cast<int>(type);
}

platform::CritSec& CodecParserLock() {
  static platform::CritSec lock;
  return lock;
}

int ParseH264NalUnitsForSize(std::span<const uint8_t> frame, int* width, int* height) {
  for (size_t start = FindStartCode(frame, 0); start != kNoStartCode; start = FindStartCode(frame, start + 3)) {
    switch (frame[start + 3] & 0x1F) {
      case 1:
      case 5:
        return -1;  // a slice header cannot be read without the parameter sets before it
      case 7: {
        H264PictureSize size;
        if (DecodeProbedSps(frame, start + 4, &size) != 1 || !IsTakenSize(size)) return -1;
        Put(width, static_cast<int>(size.width));
        Put(height, static_cast<int>(size.height));
        return 0;
      }
      default:
        break;  // SEI, PPS and the rest say nothing about the picture size
    }
  }
  return -1;
}

int GetH264SizeByParser(std::span<const uint8_t> frame, int* width, int* height) {
  platform::AutoLock lock(CodecParserLock());
  return ParseH264NalUnitsForSize(frame, width, height) >= 0 ? 1 : 0;
}

bool H265SizeBeyondPictures(std::span<const uint8_t> payload) {
  // Every field up to the size fits in about 1,050 bits; 256 escaped bytes hold at least 170 of
  // them unescaped, so the rest of the unit is never copied.
  constexpr size_t kSizeFieldsBytes = 256;
  uint8_t rbsp[kSizeFieldsBytes];
  const size_t n = Unescape(payload.first(std::min(payload.size(), kSizeFieldsBytes)), rbsp);
  BitReader b(std::span<const uint8_t>(rbsp, n));
  b.Skip(4);  // sps_video_parameter_set_id
  const uint32_t subLayers = b.GetBits(3);
  b.Skip(1);
  b.Skip(96);  // the general profile, tier and level
  bool profile[8] = {}, level[8] = {};
  for (uint32_t i = 0; i < subLayers; ++i) {
    profile[i] = b.GetBit();
    level[i] = b.GetBit();
  }
  if (subLayers > 0)
    for (uint32_t i = subLayers; i < 8; ++i) b.Skip(2);
  for (uint32_t i = 0; i < subLayers; ++i) {
    if (profile[i]) b.Skip(88);
    if (level[i]) b.Skip(8);
  }
  b.Ue();  // sps_seq_parameter_set_id
  if (b.Ue() == 3) b.Skip(1);  // chroma_format_idc, separate_colour_plane_flag
  const uint32_t width = b.Ue(), height = b.Ue();
  return !b.Failed() && (width > static_cast<uint32_t>(kMaxPictureSide) || height > static_cast<uint32_t>(kMaxPictureSide));
}

}  // namespace netdev
