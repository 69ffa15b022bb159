// Fuzz target of the transport-stream gatherer. The input is fed in datagrams whose sizes come
// from its first byte; no unit may outgrow its buffer, whatever the packets say.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ts_gatherer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using starvedia::CTsGatherer;
  const size_t chunk = (size_t{data[0]} % 8 + 1) * CTsGatherer::kPacketSize;
  CTsGatherer g;
  g.SetAudio(data[0] & 1);
  for (size_t pos = 1; pos < size; pos += chunk) {
    g.Feed(std::span<const uint8_t>(data + pos, std::min(chunk, size - pos)));
    while (auto unit = g.Next()) {
      const size_t cap = unit->kind == starvedia::TsUnitKind::Video ? CTsGatherer::kVideoCapacity
                                                                    : CTsGatherer::kAudioCapacity;
      if (unit->data.size() > cap) std::abort();
    }
  }
  return 0;
}
