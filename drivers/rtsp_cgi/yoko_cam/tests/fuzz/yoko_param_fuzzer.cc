// Fuzz target of the camera's /ips/param.cgi groups as yoko_cam reads them.
#include <cstdint>
#include <string_view>

#include "yoko_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const auto model = yoko::ModelOfDevicePage(reply);
  if (model && model->size() > 63) __builtin_trap();
  // The empty group is what StreamGroup gives for H.264, so it must be readable too.
  for (std::string_view group : {"VideoStr", "VideoStr1", ""}) {
    int width = 0, height = 0;
    // A size reported as taken must be positive both ways.
    if (yoko::SizeOfGroup(reply, group, &width, &height) && (width <= 0 || height <= 0)) __builtin_trap();
    // The result is unused: any rate will do, as long as reading it does not crash.
    yoko::RateOfGroup(reply, group);
  }
  return 0;
}
