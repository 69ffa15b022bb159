// Fuzz target of the JPEG structure check over one picture (a copy of exactly its own length, so
// a read past the end is caught). A picture that holds begins with SOI and ends with EOI, holds
// as a part with a line end after it too, and holds no longer once a byte follows its EOI or its
// last byte is gone; a part's sound picture is a leading run of it that holds, with only line-end
// and zero bytes after it.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/stream_probes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using netdev::JpegFault;
  std::vector<uint8_t> bytes(data, data + size);
  const JpegFault fault = netdev::CheckJpegStructure(bytes);
  if (const auto picture = netdev::SoundJpegPicture(bytes)) {
    if (picture->data() != bytes.data() || picture->size() > size ||
        netdev::CheckJpegStructure(*picture) != JpegFault::kNone)
      std::abort();
    for (size_t i = picture->size(); i < size; ++i)
      if (bytes[i] != '\r' && bytes[i] != '\n' && bytes[i] != 0) std::abort();
  } else if (fault == JpegFault::kNone) {
    std::abort();
  }
  if (fault != JpegFault::kNone) return 0;
  if (size < 6 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[size - 2] != 0xFF || bytes[size - 1] != 0xD9)
    std::abort();
  if (netdev::CheckJpegStructure(std::span<const uint8_t>(bytes).first(size - 1)) == JpegFault::kNone) std::abort();
  bytes.push_back(size & 0xFF);
  if (netdev::CheckJpegStructure(bytes) != JpegFault::kAfterEnd) std::abort();
  return 0;
}
