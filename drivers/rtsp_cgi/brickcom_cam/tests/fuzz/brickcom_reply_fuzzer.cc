// Fuzz target of the camera's replies as brickcom_cam reads them: the product of system.cgi, the
// image keys of camera.cgi and the numbers of gpio.cgi and rtsp.cgi.
#include <cstdint>
#include <string_view>

#include "brickcom_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  if (auto p = brickcom::ProductOfReply(reply); p && p->size() > 63) __builtin_trap();
  int cache[4] = {};
  rtsp_cgi::ReadImageKeys(reply, brickcom::ImageKeys(), cache);
  for (auto key : {"di1.status=", "do1.status=", "rtsp.port="}) rtsp_cgi::NumberAfter(reply, key);
  return 0;
}
