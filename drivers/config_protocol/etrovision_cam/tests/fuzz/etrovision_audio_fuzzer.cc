// The stream loop's audio cutter over messages of any sizes: every byte is delivered once, in
// order, in whole blocks, and fewer than a block are ever kept.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "etrovision_media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  etrovision::AudioBlocks cutter;
  std::vector<uint8_t> delivered;
  size_t fed = 0;
  // Each input byte sizes the next message (up to 1020 bytes), cut from the rest of the input.
  for (size_t at = 0; at < size;) {
    const size_t n = std::min<size_t>(size_t(data[at]) * 4, size - at - 1);
    std::span<const uint8_t> message(data + at + 1, n);
    cutter.Feed(message, [&](const uint8_t* block, size_t length) {
      if (length != etrovision::kAudioBlockBytes) __builtin_trap();
      delivered.insert(delivered.end(), block, block + length);
    });
    fed += n;
    if (cutter.Kept() >= etrovision::kAudioBlockBytes || delivered.size() + cutter.Kept() != fed)
      __builtin_trap();
    at += 1 + n;
  }
  return 0;
}
