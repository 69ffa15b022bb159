// Fuzz target of the camera's replies as vivotek_cam_v2 reads them: sysinfo.cgi's model, the dido
// states, getparam.cgi's image keys and the host's model entries.
#include <cstdint>
#include <string_view>

#include "vivotek_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  if (auto m = vivotek::ModelOfReply(reply); m && m->size() > 63) __builtin_trap();
  if (auto s = vivotek::DioStateOfReply(reply); s && *s != 0 && *s != 1) __builtin_trap();
  int cache[4] = {};
  rtsp_cgi::ReadImageKeys(reply, vivotek::ImageKeys(), cache);
  if (vivotek::SupportedModelText(reply).size() > 127) __builtin_trap();
  return 0;
}
