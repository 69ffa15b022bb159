// Fuzz target of the camera's sysparam.cgi and identification replies as beneston_cam reads them.
#include <cstdint>
#include <string_view>

#include "beneston_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const beneston::SysParams p = beneston::ParseSysParams(reply);
  for (const beneston::StreamSetting& s : {p.stream1, p.stream2, p.jpeg})
    if (s.fps <= 0 || s.width <= 0 || s.height <= 0) __builtin_trap();
  int cache[4] = {};
  rtsp_cgi::ReadImageKeys(reply, beneston::ImageKeys(), cache);
  beneston::ModelCodeOfReply(reply);
  return 0;
}
