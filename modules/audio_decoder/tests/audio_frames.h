// Audio frames in the layout the dorn group's driver delivers, for the audio decoder's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dplay_sdk/dplay_sdk.h"

namespace audio_decoder_test {

inline DOEM_PLAY_STREAM_INFO PcmInfo(int rate = 8000, int channelCode = 0, int bits = 16) {
  DOEM_PLAY_STREAM_INFO i{};
  i.audioCodec = 0;
  i.channelCode = channelCode;
  i.sampleRate = rate;
  i.bitsPerSample = bits;
  return i;
}

// The 72-byte header and the payload; `length` is what the header announces (the payload's size
// unless given).
inline std::vector<uint8_t> Frame(int32_t camera, const DOEM_PLAY_STREAM_INFO& info, const std::string& payload,
                                  int32_t kind = 5, std::optional<int32_t> length = std::nullopt,
                                  uint32_t timeLow = 0x11223344, uint32_t timeHigh = 0x01D9) {
  std::vector<uint8_t> f(72 + payload.size());
  const int32_t n = length.value_or(static_cast<int32_t>(payload.size()));
  std::memcpy(&f[0], &camera, 4);
  std::memcpy(&f[4], &info, 48);
  std::memcpy(&f[52], &kind, 4);
  std::memcpy(&f[56], &n, 4);
  std::memset(&f[60], 0xEE, 4);  // the sender's pointer slot
  std::memcpy(&f[64], &timeLow, 4);
  std::memcpy(&f[68], &timeHigh, 4);
  std::memcpy(f.data() + 72, payload.data(), payload.size());
  return f;
}

}  // namespace audio_decoder_test
