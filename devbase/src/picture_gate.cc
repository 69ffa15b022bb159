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

// Whether an H.265 key frame carries a sequence parameter set before its first picture's slice
// whose size the host does not take.
bool H265KeyFrameTooBig(std::span<const uint8_t> frame) {
  bool tooBig = false;
  ForEachLeadingNalUnit(frame, 2, [&](size_t at) {
    const uint8_t type = (frame[at] >> 1) & 0x3F;
    if (type == 33) tooBig = H265SizeBeyondPictures(frame.subspan(at + 2));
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
