// Fuzz target of the EverFocus frame header and its frame-type table; the first byte picks the
// selected stream.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "stream_readers/everfocus_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto h = stream_readers::ParseEverFocusHeader(std::span<const uint8_t>(data + 1, size - 1));
  if (!h) return 0;
  if (h->streamText.size() > 24 || h->payloadLength < INT32_MIN || h->payloadLength > INT32_MAX) std::abort();
  auto k = stream_readers::ClassifyEverFocusFrame(*h, data[0] % 5);
  if (k.deliver && k.codec == CODEC_UNKNOWN) std::abort();
  return 0;
}
