#include "dorn_audio_frame.h"

#include <cstring>

namespace audio_decoder {
namespace {
int32_t Int32At(std::span<const uint8_t> b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, sizeof v);  // little-endian, as the sender wrote it
  return v;
}
}  // namespace

std::optional<DornAudioFrame> ParseDornAudioFrame(std::span<const uint8_t> b) {
  if (b.size() < kDornAudioHeader) return std::nullopt;
  DornAudioFrame f;
  f.camera = Int32At(b, 0);
  std::memcpy(&f.info, b.data() + 4, sizeof f.info);
  f.kind = Int32At(b, 52);
  f.length = Int32At(b, 56);
  // Bytes 60-63 held the sender's own data pointer: meaningless here.
  f.timeLow = Int32At(b, 64);
  f.timeHigh = Int32At(b, 68);
  if (f.length < 0 || static_cast<size_t>(f.length) > b.size() - kDornAudioHeader) return std::nullopt;
  f.payload = b.subspan(kDornAudioHeader, static_cast<size_t>(f.length));
  return f;
}

}  // namespace audio_decoder
