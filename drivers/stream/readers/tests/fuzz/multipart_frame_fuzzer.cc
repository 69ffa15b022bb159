// Fuzz target of the boundary-delimited push reader: the input is cut into reads of sizes taken
// from its own bytes, over a small buffer so oversized parts and resynchronising are reached.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stream_readers/multipart_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr stream_readers::MultipartConstants kSmall{"\r\n--fbdr\r\n", 256, 64, 0, 40};
  stream_readers::CMultipartFrameReader reader(kSmall);
  std::atomic<int> terminate{0};
  size_t at = 0;
  const stream_readers::MultipartSource source = [&](uint8_t* out, size_t room, uint32_t) -> size_t {
    if (room == 0 || room > kSmall.readBlock) std::abort();
    if (at >= size) return 0;
    size_t n = 1 + data[at] % room;
    n = std::min(n, size - at);
    std::memcpy(out, data + at, n);
    at += n;
    return n;
  };
  for (int misses = 0; misses < 64 && at < size;) {
    auto part = reader.Read(source, terminate);
    if (reader.CarriedOver() > kSmall.bufferSize) std::abort();
    if (!part) {
      ++misses;
      continue;
    }
    // The part as sent, the delimiter right after it inside the buffer.
    const auto framed = part->WithDelimiter();
    if (framed.data() < reader.BufferStart() || framed.data() + framed.size() > reader.BufferStart() + reader.Capacity())
      std::abort();
    if (std::memcmp(framed.data() + part->data.size(), stream_readers::kAccessUnitDelimiter, 5) != 0) std::abort();
  }
  return 0;
}
