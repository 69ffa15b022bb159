// Fuzz target of the base's gate: the first byte chooses the codec and the kind, the rest is the
// frame. The gate reads only the frame's bytes and answers one of its verdicts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "devbase/picture_gate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr CODEC_TYPE kCodecs[] = {CODEC_MJPEG, CODEC_H264, CODEC_H264_ALT, CODEC_H265};
  const CODEC_TYPE codec = kCodecs[data[0] & 3];
  const ULONG kind = (data[0] >> 2) & 1 ? FRAME_P : FRAME_I;
  // A copy of its own size, so a read past the frame is caught.
  const std::vector<char> frame(data + 1, data + size);
  const netdev::PictureVerdict v = netdev::CheckPictureForHost(codec, kind, static_cast<LONG>(frame.size()), 640, 480,
                                                               frame.empty() ? nullptr : frame.data());
  if (v != netdev::PictureVerdict::kHandOn && v != netdev::PictureVerdict::kDamaged &&
      v != netdev::PictureVerdict::kTooBig)
    std::abort();
  return 0;
}
