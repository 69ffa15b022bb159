// Fuzz target of the search library's buffer as intelbras_cam reads it (the first four bytes are
// the byte count reported), and of the camera's replies.
#include <cstdint>
#include <cstring>
#include <span>

#include "dhnetsdk/dhnetsdk.h"
#include "intelbras_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int32_t length = 0;
  std::memcpy(&length, data, 4);
  const std::span<const char> buffer(reinterpret_cast<const char*>(data + 4), size - 4);
  for (const intelbras::FoundDevice& d : intelbras::ParseSearchRecords(buffer, length))
    if (d.address.empty() || d.address.size() > kDhAddressField || d.type.size() > kDhTypeField) __builtin_trap();
  int cache[4] = {};
  rtsp_cgi::ReadImageKeys(std::string_view(buffer.data(), buffer.size()), intelbras::ImageKeys(), cache);
  return 0;
}
