// Header probes for MPEG-4 part 2, JPEG and H.263 frames.
#include "common/stream_probes.h"

#include <algorithm>
#include <cstring>

#include "devbase/netdev_types.h"

#include "bit_reader.h"

namespace netdev {
namespace {

void Put(int* out, int v) {
  if (out) *out = v;
}

uint32_t BigEndian16(std::span<const uint8_t> d, size_t at) { return uint32_t{d[at]} << 8 | d[at + 1]; }

// Picture sizes of the H.263 source formats 1 to 5 (sub-QCIF, QCIF, CIF, 4CIF, 16CIF).
struct SourceFormat {
  int width;
  int height;
};
constexpr SourceFormat kSourceFormats[8] = {{0, 0},   {128, 96},  {176, 144},   {352, 288},
                                            {704, 576}, {1408, 1152}, {0, 0}, {0, 0}};

constexpr uint32_t kShortVideoStartMarker = 0x20;  // 22 bits, H.263 picture start code

// Skips an MPEG-4 quantiser matrix: up to 64 8-bit values, a 0 ends it early.
void SkipQuantMatrix(BitReader& br) {
  for (int i = 0; i < 64 && !br.Failed(); ++i)
    if (br.GetBits(8) == 0) break;
}

struct VolInfo {
  int frameRate = 0;
  int timeIncrementBits = 0;
  int width = 0;
  int height = 0;
};

enum VolShape { kRectangular = 0, kBinary = 1, kBinaryOnly = 2, kGrayscale = 3 };

// The video object layer header after its start code (ISO/IEC 14496-2 6.2.3); false when the
// layer uses a tool the drivers cannot pass on or the header is cut short.
bool ParseVideoObjectLayer(BitReader& br, VolInfo* info) {
  br.Skip(1);  // random_accessible_vol
  const uint32_t objectType = br.GetBits(8);
  if (objectType != 0 && objectType != 1 && objectType != 3 && objectType != 4) return false;
  uint32_t verid = 1;
  if (br.GetBit()) {  // is_object_layer_identifier
    verid = br.GetBits(4);
    br.Skip(3);  // video_object_layer_priority
  }
  if (br.GetBits(4) == 15) br.Skip(8 + 8);  // aspect_ratio_info, extended par
  if (br.GetBit()) {                         // vol_control_parameters
    br.Skip(2 + 1);                          // chroma_format, low_delay
    if (br.GetBit()) br.Skip(79);            // vbv_parameters
  }
  const uint32_t shape = br.GetBits(2);
  if (shape == kGrayscale && verid != 1) br.Skip(4);  // video_object_layer_shape_extension
  br.Skip(1);                                        // marker
  const uint32_t resolution = br.GetBits(16);        // vop_time_increment_resolution
  br.Skip(1);                                        // marker
  // Enough bits for the increments 0 .. resolution - 1, at least one.
  const int incrementBits = resolution == 0 ? 1 : std::max(1u, BitLength(resolution - 1));
  if (br.GetBit()) br.Skip(incrementBits);  // fixed_vop_rate, fixed_vop_time_increment
  int width = 0, height = 0;
  if (shape != kBinaryOnly) {
    if (shape == kRectangular) {
      br.Skip(1);
      width = static_cast<int>(br.GetBits(13));
      br.Skip(1);
      height = static_cast<int>(br.GetBits(13));
      br.Skip(1);
      if (width == 0 || height == 0) return false;  // no picture size
    }
    br.Skip(1 + 1);                                 // interlaced, obmc_disable
    if (br.GetBits(verid == 1 ? 1 : 2)) return false;  // sprite_enable
    if (verid != 1 && shape != kRectangular) br.Skip(1);  // sadct_disable
    if (br.GetBit()) br.Skip(4 + 4);                // not_8_bit: quant_precision, bits_per_pixel
    if (shape == kGrayscale) br.Skip(3);            // no_gray_quant_update, composition flags
    if (br.GetBit()) {                              // quant_type
      if (br.GetBit()) SkipQuantMatrix(br);         // load_intra_quant_mat
      if (br.GetBit()) SkipQuantMatrix(br);         // load_nonintra_quant_mat
      if (shape == kGrayscale) return false;        // auxiliary matrices: not a camera stream
    }
    if (verid != 1) br.Skip(1);  // quarter_sample
    if (!br.GetBit()) return false;  // complexity_estimation_disable
    br.Skip(1);                      // resync_marker_disable
    if (br.GetBit()) br.Skip(1);     // data_partitioned, reversible_vlc
    if (verid != 1) {
      if (br.GetBit()) return false;  // newpred_enable
      br.Skip(1);                     // reduced_resolution_vop_enable
    }
    if (br.GetBit()) return false;  // scalability
  } else {
    if (verid != 1 && br.GetBit()) return false;  // scalability
    br.Skip(1);                                   // resync_marker_disable
  }
  if (br.Failed()) return false;
  info->width = width;
  info->height = height;
  info->timeIncrementBits = incrementBits;
  info->frameRate = static_cast<int>((resolution * 1000 + 1000) / 1001);
  return true;
}

}  // namespace

int GetMpeg4VopType(std::span<const uint8_t> data) {
  for (size_t i = 0; i + 4 < data.size(); ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || data[i + 3] != 0xB6) continue;
    switch (data[i + 4] >> 6) {
      case 0:
        return 0;
      case 1:
        return 1;
      default:
        i += 4;  // bidirectional or sprite VOP: look further
    }
  }
  return -1;
}

std::optional<std::span<const uint8_t>> WholeJpegPicture(std::span<const uint8_t> part) {
  size_t end = part.size();
  while (end > 0 && (part[end - 1] == '\r' || part[end - 1] == '\n' || part[end - 1] == 0)) --end;
  if (end < 2 || part[end - 2] != 0xFF || part[end - 1] != 0xD9) return std::nullopt;
  return part.first(end);
}

namespace {

// Markers of ISO/IEC 10918-1 table B.1.
constexpr uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kDnl = 0xDC;

// A frame header of one of the sequential, progressive or lossless processes: SOF0-3, 5-7, 9-11,
// 13-15 (C4 is DHT, C8 reserved, CC DAC).
bool IsFrameHeader(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Segments that may stand before the frame header, before each scan and between scans: DHT, DAC,
// DQT, DRI, COM and APP0-15.
bool IsTableOrMisc(uint8_t m) {
  return m == 0xC4 || m == 0xCC || m == 0xDB || m == 0xDD || m == 0xFE || (m >= 0xE0 && m <= 0xEF);
}

bool IsRestart(uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

// Where a scan's entropy-coded data ends: at the FF (the first of its fill bytes) of the marker
// that ends the scan. kOutOfPlace for fill bytes before a stuffed zero, which is no marker;
// kCutShort when the data runs to the end of the picture.
struct ScanEnd {
  size_t at;
  JpegFault fault;
};
ScanEnd SkipEntropyCodedData(std::span<const uint8_t> p, size_t pos) {
  const uint8_t* const base = p.data();
  const size_t n = p.size();
  while (pos < n) {
    // Coded data holds about one FF in 256 bytes: memchr finds them at memory speed.
    const void* hit = std::memchr(base + pos, 0xFF, n - pos);
    if (!hit) break;
    const size_t ff = static_cast<size_t>(static_cast<const uint8_t*>(hit) - base);
    size_t next = ff + 1;
    while (next < n && base[next] == 0xFF) ++next;  // fill bytes before a marker
    if (next == n) break;
    if (base[next] == 0x00) {
      if (next != ff + 1) return {ff, JpegFault::kOutOfPlace};
    } else if (!IsRestart(base[next])) {
      return {ff, JpegFault::kNone};  // the segment walk judges this marker
    }
    pos = next + 1;
  }
  return {n, JpegFault::kCutShort};
}

}  // namespace

JpegFault CheckJpegStructure(std::span<const uint8_t> p) {
  const size_t n = p.size();
  if (n < 2 || p[0] != 0xFF || p[1] != kSoi) return JpegFault::kNoStart;
  size_t pos = 2;
  bool frame = false;
  bool scanned = false;
  for (;;) {
    if (pos >= n) return JpegFault::kCutShort;
    if (p[pos] != 0xFF) return JpegFault::kNotAMarker;
    while (pos + 1 < n && p[pos + 1] == 0xFF) ++pos;  // fill bytes
    if (pos + 1 >= n) return JpegFault::kCutShort;
    const uint8_t marker = p[pos + 1];
    pos += 2;
    if (marker == kEoi) {
      if (!scanned) return JpegFault::kOutOfPlace;
      return pos == n ? JpegFault::kNone : JpegFault::kAfterEnd;
    }
    const bool allowed = IsTableOrMisc(marker) || (IsFrameHeader(marker) && !frame) ||
                         (marker == kSos && frame) || (marker == kDnl && scanned);
    if (!allowed) return JpegFault::kOutOfPlace;
    if (n - pos < 2) return JpegFault::kCutShort;
    const size_t length = BigEndian16(p, pos);
    if (length < 2 || length > n - pos) return JpegFault::kBadLength;
    if (IsFrameHeader(marker)) {
      // P, Y, X, Nf, then three bytes for each of the Nf components.
      if (length < 8 || p[pos + 7] == 0 || length != 8 + 3 * size_t{p[pos + 7]}) return JpegFault::kBadLength;
      frame = true;
    } else if (marker == kSos) {
      // Ns (1..4), two bytes for each component, Ss, Se, Ah/Al.
      if (length < 3 || p[pos + 2] == 0 || p[pos + 2] > 4 || length != 6 + 2 * size_t{p[pos + 2]})
        return JpegFault::kBadLength;
    } else if ((marker == kDnl || marker == 0xDD) && length != 4) {
      return JpegFault::kBadLength;
    }
    pos += length;
    if (marker != kSos) continue;
    scanned = true;
    const ScanEnd end = SkipEntropyCodedData(p, pos);
    if (end.fault != JpegFault::kNone) return end.fault;
    pos = end.at;
  }
}

std::optional<std::span<const uint8_t>> SoundJpegPicture(std::span<const uint8_t> part) {
  const auto picture = WholeJpegPicture(part);
  if (!picture || CheckJpegStructure(*picture) != JpegFault::kNone) return std::nullopt;
  return picture;
}

namespace {

// Where the baseline frame header (SOF0) begins, walking the marker segments from the frame's
// first byte; nullopt when the walk meets a byte that is no marker, a length that does not fit,
// or the end first, or the header is too short for its fields.
std::optional<size_t> FindJpegFrameHeader(std::span<const uint8_t> frame) {
  size_t pos = 0;
  while (pos + 2 <= frame.size()) {
    if (frame[pos] != 0xFF) return std::nullopt;
    const uint8_t marker = frame[pos + 1];
    if (marker == 0xD8) {  // start of image, no length
      pos += 2;
      continue;
    }
    if (pos + 4 > frame.size()) return std::nullopt;
    const uint32_t length = BigEndian16(frame, pos + 2);
    if (length < 2 || length > frame.size() - pos - 2) return std::nullopt;
    if (marker == 0xC0) {
      if (length < 8) return std::nullopt;  // too short for precision, height, width and component count
      return pos;
    }
    pos += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

int GetJpegImageSize(std::span<const uint8_t> frame, int* segmentLength, int* width, int* height) {
  const std::optional<size_t> pos = FindJpegFrameHeader(frame);
  if (!pos) return -1;
  const int h = static_cast<int>(BigEndian16(frame, *pos + 5)), w = static_cast<int>(BigEndian16(frame, *pos + 7));
  // A picture size outside 1..kMaxPictureSide is refused as one (a height of 0 defers it to a
  // DNL segment, which these drivers do not read).
  if (!IsPictureSize(w, h)) return -1;
  Put(segmentLength, static_cast<int>(BigEndian16(frame, *pos + 2)));
  Put(height, h);
  Put(width, w);
  return 0;
}

bool JpegFrameSizeRefused(std::span<const uint8_t> frame) {
  const std::optional<size_t> pos = FindJpegFrameHeader(frame);
  return pos && !IsPictureSize(BigEndian16(frame, *pos + 7), BigEndian16(frame, *pos + 5));
}

int GetMpeg4VideoInfo(std::span<const uint8_t> data, int* frameRate, int* timeIncrementBits, int* width,
                      int* height) {
  BitReader br(data);
  const size_t end = data.size() * 8;
  VolInfo info;
  while (true) {
    br.ByteAlign();
    if (br.Pos() >= end) return 0;
    const uint32_t code = br.ShowBits(32);
    if ((code >> 10) == kShortVideoStartMarker) {
      br.Skip(22 + 13);  // marker, temporal reference and the PTYPE bits before the format
      const uint32_t format = br.GetBits(3);
      if (br.Failed() || format < 1 || format > 5) return -1;
      break;  // the size stays unreported in this mode
    }
    if ((code >= 0x100 && code <= 0x11F) || code == 0x1B1 || code == 0x1B2) {
      br.Skip(32);  // video object, sequence end, user data
    } else if (code == 0x1B0) {
      br.Skip(32 + 8);  // visual object sequence, profile_and_level_indication
    } else if (code == 0x1B3) {
      br.Skip(32 + 18 + 1 + 1);  // group of VOP: time_code, closed_gov, broken_link
    } else if (code == 0x1B5) {
      br.Skip(32);
      if (br.GetBit()) br.Skip(4 + 3);  // visual_object_verid, visual_object_priority
      if (br.GetBits(4) != 1) return -1;  // not a video object
      if (br.GetBit()) {                  // video_signal_type
        br.Skip(3 + 1);                   // video_format, video_range
        if (br.GetBit()) br.Skip(8 + 8 + 8);  // colour_description
      }
    } else if (code == 0x1B6) {
      return -1;  // a VOP before its layer header
    } else if (code >= 0x120 && code <= 0x12F) {
      br.Skip(32);
      if (!ParseVideoObjectLayer(br, &info)) return -1;
      break;
    } else {
      br.Skip(8);
    }
  }
  Put(frameRate, info.frameRate);
  Put(timeIncrementBits, info.timeIncrementBits);
  Put(width, info.width);
  Put(height, info.height);
  return 1;
}

int GetH263VideoSize(std::span<const uint8_t> data, int* pictureType, int* width, int* height) {
  BitReader br(data);
  if (br.GetBits(22) != kShortVideoStartMarker) return -1;
  br.Skip(8);  // temporal reference
  if (!br.GetBit() || br.GetBit()) return -1;  // PTYPE bits 1 and 2: always 1, 0
  br.Skip(3);  // split screen, document camera, freeze picture release
  uint32_t format = br.GetBits(3);
  int type = 0;
  SourceFormat size{};
  if (format >= 1 && format <= 5) {
    size = kSourceFormats[format];
    type = br.GetBit() ? 2 : 1;
    // Unrestricted vectors, arithmetic coding, advanced prediction, PB-frames.
    if (br.GetBits(4) != 0) return -1;
    br.Skip(5);  // PQUANT
    if (br.GetBit()) br.Skip(2);  // CPM, PSBI
  } else if (format == 6 || format == 7) {
    const uint32_t ufep = br.GetBits(3);
    if (ufep == 1) {  // OPPTYPE
      format = br.GetBits(3);
      br.Skip(1);  // custom picture clock frequency
      if (br.GetBit()) return -1;  // unrestricted motion vectors
      if (br.GetBit()) return -1;  // syntax-based arithmetic coding
      br.Skip(8 + 4);  // the other optional modes, start code emulation bit, reserved bits
    }
    type = static_cast<int>(br.GetBits(3)) + 1;  // MPPTYPE picture coding type
    if (type != 1 && type != 2) return -1;
    br.Skip(6);  // reference picture resampling, reduced resolution, rounding type, 001
    if (br.GetBit()) br.Skip(2);  // CPM, PSBI
    if (ufep == 1) {
      if (format == 6) {  // CPFMT
        br.Skip(4);       // pixel aspect ratio code
        size.width = static_cast<int>(br.GetBits(9) + 1) * 4;
        br.Skip(1);
        size.height = static_cast<int>(br.GetBits(9)) * 4;
      } else {
        size = kSourceFormats[format];
      }
    }
    if (size.height == 0) return -1;
    br.Skip(5);  // PQUANT
  } else {
    return -1;
  }
  if (br.Failed()) return -1;
  while (br.GetBit() && !br.Failed()) br.Skip(8);  // PEI, PSPARE
  Put(pictureType, type);
  Put(width, size.width);
  Put(height, size.height);
  return 0;
}

}  // namespace netdev
