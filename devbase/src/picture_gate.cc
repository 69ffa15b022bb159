#include "devbase/picture_gate.h"

#include <cstring>
#include <span>

#include "common/stream_probes.h"

namespace netdev {

namespace {

// The parameter sets stand before the first slice of an access unit; past this a key frame's
// bytes are slice data, and the gate reads no further.
constexpr size_t kParameterSetSearchBytes = 64 * 1024;

// Calls visit with where each NAL unit's header begins among the frame's first bytes (its start code
// 00 00 01 before it, its header of headerBytes within them) until visit answers false.
template <class Visit>
void ForEachLeadingNalUnit(std::span<const uint8_t> frame, size_t headerBytes, Visit visit) {
  const size_t end = frame.size() < kParameterSetSearchBytes ? frame.size() : kParameterSetSearchBytes;
  size_t i = 0;
  while (i + 2 + headerBytes < end) {
    const void* hit = std::memchr(frame.data() + i + 2, 0x01, end - i - 2 - headerBytes);
    if (!hit) return;
    const size_t one = static_cast<size_t>(static_cast<const uint8_t*>(hit) - frame.data());
    i = one - 1;
    if (frame[one - 1] == 0 && frame[one - 2] == 0 && !visit(one + 1)) return;
  }
}

// Whether an H.264 key frame carries a sequence parameter set before its first slice whose size
// the host does not take.
bool H264KeyFrameTooBig(std::span<const uint8_t> frame) {
  bool tooBig = false;
  ForEachLeadingNalUnit(frame, 1, [&](size_t at) {
    const uint8_t type = frame[at] & 0x1F;
    if (type == 7) tooBig = H264SizeBeyondPictures(frame.subspan(at - 3));
    return type != 7 && (type < 1 || type > 5);  // on, past all but a slice and the set
  });
  return tooBig;
}

// The bits of an H.265 parameter set's payload, MSB first, its emulation prevention bytes (the 03 of
// 00 00 03) passed over. Reads past the end give zeros and mark it failed.
class RbspBits {
 public:
  explicit RbspBits(std::span<const uint8_t> payload) : m_p(payload) {}
  uint32_t Bits(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 1) | Bit();
    return v;
  }
  void Skip(int count) {
    for (int i = 0; i < count; ++i) Bit();
  }
  // An unsigned exp-Golomb code; failed past 31 leading zeros.
  uint64_t Ue() {
    int zeros = 0;
    while (Bit() == 0 && !m_failed) {
      if (++zeros > 31) m_failed = true;
    }
    if (m_failed) return 0;
    uint64_t rest = 0;
    for (int i = 0; i < zeros; ++i) rest = (rest << 1) | Bit();
    return (uint64_t{1} << zeros) - 1 + rest;
  }
  bool Failed() const { return m_failed; }

 private:
  uint32_t Bit() {
    if (m_bit == 0) {
      if (m_byte >= m_p.size()) {
        m_failed = true;
        return 0;
      }
      if (m_zeros >= 2 && m_p[m_byte] == 3) {
        m_zeros = 0;
        if (++m_byte >= m_p.size()) {
          m_failed = true;
          return 0;
        }
      }
      m_zeros = m_p[m_byte] == 0 ? m_zeros + 1 : 0;
    }
    const uint32_t b = (m_p[m_byte] >> (7 - m_bit)) & 1;
    if (++m_bit == 8) m_bit = 0, ++m_byte;
    return b;
  }
  std::span<const uint8_t> m_p;
  size_t m_byte = 0;
  int m_bit = 0, m_zeros = 0;
  bool m_failed = false;
};

// Whether an H.265 sequence parameter set's payload (after its two-byte NAL header) reads whole as
// far as its picture size (ITU-T H.265 7.3.2.2, its profile_tier_level 7.3.3) and gives one the
// host does not take.
bool H265SpsTooBig(std::span<const uint8_t> payload) {
  RbspBits b(payload);
  b.Skip(4);  // sps_video_parameter_set_id
  const uint32_t subLayers = b.Bits(3);
  b.Skip(1);
  b.Skip(96);  // the general profile, tier and level
  bool profile[8] = {}, level[8] = {};
  for (uint32_t i = 0; i < subLayers; ++i) {
    profile[i] = b.Bits(1);
    level[i] = b.Bits(1);
  }
  if (subLayers > 0)
    for (uint32_t i = subLayers; i < 8; ++i) b.Skip(2);
  for (uint32_t i = 0; i < subLayers; ++i) {
    if (profile[i]) b.Skip(88);
    if (level[i]) b.Skip(8);
  }
  b.Ue();  // sps_seq_parameter_set_id
  if (b.Ue() == 3) b.Skip(1);  // chroma_format_idc, separate_colour_plane_flag
  const uint64_t width = b.Ue(), height = b.Ue();
  return !b.Failed() && (width > static_cast<uint64_t>(kMaxPictureSide) || height > static_cast<uint64_t>(kMaxPictureSide));
}

// Whether an H.265 key frame carries a sequence parameter set before its first picture's slice
// whose size the host does not take.
bool H265KeyFrameTooBig(std::span<const uint8_t> frame) {
  bool tooBig = false;
  ForEachLeadingNalUnit(frame, 2, [&](size_t at) {
    const uint8_t type = (frame[at] >> 1) & 0x3F;
    if (type == 33) tooBig = H265SpsTooBig(frame.subspan(at + 2));
    return type != 33 && type >= 32;  // on, past all but a slice and the set
  });
  return tooBig;
}

bool IsVideo(ULONG kind) { return kind != FRAME_AUDIO && kind != FRAME_EVENT; }

// Without the end markers repeated after the picture's own: an RTP depacketizer that closes every
// picture with one (the host's RTSP client's) doubles the one a payloader left in the payload
// (GStreamer's). A decoder stops at the first; what follows it is no part of the picture.
std::span<const uint8_t> WithoutRepeatedEnd(std::span<const uint8_t> p) {
  while (p.size() >= 6 && p[p.size() - 4] == 0xFF && p[p.size() - 3] == 0xD9 && p[p.size() - 2] == 0xFF &&
         p[p.size() - 1] == 0xD9)
    p = p.first(p.size() - 2);
  return p;
}

}  // namespace

PictureVerdict CheckPictureForHost(CODEC_TYPE codec, ULONG kind, LONG length, int width, int height,
                                   const char* data) {
  if (!IsVideo(kind)) return PictureVerdict::kHandOn;
  if (width > kMaxPictureSide || height > kMaxPictureSide || width < 0 || height < 0) return PictureVerdict::kTooBig;
  if (length <= 0 || !data) return PictureVerdict::kDamaged;
  const std::span<const uint8_t> frame(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length));
  switch (codec) {
    case CODEC_MJPEG: {
      const auto picture = SoundJpegPicture(WithoutRepeatedEnd(frame));
      if (!picture) return PictureVerdict::kDamaged;
      return JpegFrameSizeRefused(*picture) ? PictureVerdict::kTooBig : PictureVerdict::kHandOn;
    }
    case CODEC_H264:
    case CODEC_H264_ALT:
      return kind == FRAME_I && H264KeyFrameTooBig(frame) ? PictureVerdict::kTooBig : PictureVerdict::kHandOn;
    case CODEC_H265:
      return kind == FRAME_I && H265KeyFrameTooBig(frame) ? PictureVerdict::kTooBig : PictureVerdict::kHandOn;
    default:
      return PictureVerdict::kHandOn;
  }
}

}  // namespace netdev
