#include "devbase/picture_gate.h"

#include <cstring>
#include <span>

#include "common/stream_probes.h"

namespace netdev {

namespace {

// The parameter sets stand before the first slice of an access unit; past this a key frame's
// bytes are slice data, and the gate reads no further.
constexpr size_t kParameterSetSearchBytes = 64 * 1024;

// Whether an H.264 key frame carries a sequence parameter set before its first slice whose size
// the host does not take.
bool H264KeyFrameTooBig(std::span<const uint8_t> frame) {
  const size_t end = frame.size() < kParameterSetSearchBytes ? frame.size() : kParameterSetSearchBytes;
  size_t i = 0;
  while (i + 3 < end) {
    const void* hit = std::memchr(frame.data() + i + 2, 0x01, end - i - 2 - 1);
    if (!hit) return false;
    const size_t one = static_cast<size_t>(static_cast<const uint8_t*>(hit) - frame.data());
    if (frame[one - 1] != 0 || frame[one - 2] != 0) {
      i = one - 1;
      continue;
    }
    const uint8_t type = frame[one + 1] & 0x1F;
    if (type >= 1 && type <= 5) return false;  // the first slice: no set came before it
    if (type == 7) return H264SizeBeyondPictures(frame.subspan(one - 2));
    i = one - 1;
  }
  return false;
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
    default:
      return PictureVerdict::kHandOn;
  }
}

}  // namespace netdev
