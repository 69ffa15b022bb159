// Fuzz target of the SDVR reader: the input fed in pieces whose sizes the input's first byte picks;
// no message is longer than the buffer and the reader keeps no more than one message's bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sdvr_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 64;
  axevent::SdvrReader r;
  for (size_t at = 1; at < size; at += step) {
    const size_t n = at + step <= size ? step : size - at;
    r.Feed(std::span<const uint8_t>(data + at, n));
    while (auto m = r.Next()) {
      if (m->payload.size() > axevent::kSdvrMaxPayload) std::abort();
      if (m->command == axevent::kSdvrDeviceInfo) (void)axevent::ParseSdvrDeviceInfo(m->payload);
    }
    if (r.Buffered() > axevent::kSdvrHeaderLength + 2 + axevent::kSdvrMaxPayload) std::abort();
  }
  return 0;
}
