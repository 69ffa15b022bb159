// Fuzz target of the audio frame reader: a frame it accepts lies inside the input.
#include <cstdint>
#include <cstdlib>

#include "dorn_audio_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = audio_decoder::ParseDornAudioFrame(std::span<const uint8_t>(data, size));
  if (!f) return 0;
  if (f->payload.data() != data + audio_decoder::kDornAudioHeader) std::abort();
  if (f->payload.size() != static_cast<size_t>(f->length) || size < 72 + f->payload.size()) std::abort();
  return 0;
}
