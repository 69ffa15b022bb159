// The decimal port of a camera reply (the RTSP and talk-back ports the camera's pages name), as
// shany_cam reads it, on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shany_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int port = CShanyDevice::ParsePortValue(text);
  if (port < 0 || port > 65535) std::abort();
  if (port != 0) {
    // A port is read only from digits after leading blanks.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos || text[first] < '0' || text[first] > '9') std::abort();
  }
  return 0;
}
