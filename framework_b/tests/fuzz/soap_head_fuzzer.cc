// Fuzz target: the reply head scan, the declaration search and the body read over one input that
// a peer sent and then closed, handed out in blocks of the size the first byte names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework_b/soap_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  const size_t chunk = data[0] == 0 ? 4096 : data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  fwb::BlockReader reader(fwb::MemoryBytes(text, chunk), platform::Deadline::After(1000));
  int status = 0;
  const long long length = fwb::ReadHttpHeader(reader, &status);
  if (length > 5 && length <= (1 << 20) && fwb::ReadUntilMarker(reader, "<?xml")) {
    std::string body;
    reader.Take(static_cast<size_t>(length) - 5, &body, 100);
  }
  return 0;
}
