// Fuzz target of the camera's Param.cgi lists as cnb_cam reads them.
#include <cstdint>
#include <string_view>
#include <vector>

#include "cnb_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const cnb::CnbParams p = cnb::ParseCnbParams(reply);
  // A platform text above 31 characters traps, which makes a breach of that limit show up as a
  // crash.
  if (p.platform && p.platform->size() > 31) __builtin_trap();
  int width = 0, height = 0;
  // The parity of the input length picks the flag, so both settings get tried; a missing
  // resolution goes in as -1 and must still give a positive size.
  cnb::CnbResolutionToSize(p.mainResolution.value_or(-1), cnb::PlatformType(p.platform.value_or("")), size % 2, &width,
                           &height);
  if (width <= 0 || height <= 0) __builtin_trap();
  cnb::IdentifiedName(reply);
  int cache[4] = {};
  rtsp_cgi::ReadImageKeys(reply, cnb::ImageKeys(), cache);
  std::vector<char> out(size);
  cnb::SwapPcm16(reinterpret_cast<const char*>(data), size, out.data());
  return 0;
}
