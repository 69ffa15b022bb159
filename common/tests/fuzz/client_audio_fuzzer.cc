// Fuzz target of the wave format of what an RTSP client reports (values a camera's description
// carries): any codec, channel value, bits, rate and AAC configuration, under both families'
// rules. Nothing overflows and nothing is written past the record.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/audio_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t v[5] = {};
  const size_t head = size < sizeof v ? size : sizeof v;
  std::memcpy(v, data, head);
  const std::vector<BYTE> config(data + head, data + size);
  for (const netdev::WaveFormatRules& rules : {netdev::kDriverWaveRules, netdev::kFrameworkWaveRules}) {
    _tagAudioParams audio{};
    audio.codec = static_cast<CODEC_TYPE>(v[0]);
    netdev::ClientAudioFormat client{.channelValue = v[1], .bits = v[2], .rate = v[3],
                                     .aacConfig = config.empty() ? nullptr : config.data(),
                                     .aacConfigSize = v[4] < 0 ? v[4] : static_cast<int>(v[4] % (config.size() + 1))};
    netdev::DescribeClientAudio(&audio, client, rules);
  }
  netdev::FrameIntervalForRate(v[1]);
  return 0;
}
