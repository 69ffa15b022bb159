// Fuzz target: the GetMultimedia.cgi reply parser over one input, with and without audio.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stream_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool audio : {false, true}) {
    const forenix::StreamFormat f = forenix::ParseStreamFormat(text, 255, audio);
    forenix::FrameInterval(f.fps);
    forenix::AudioWaveFormat(f.audioCodec, f.bitsPerSample, f.channels);
  }
  return 0;
}
