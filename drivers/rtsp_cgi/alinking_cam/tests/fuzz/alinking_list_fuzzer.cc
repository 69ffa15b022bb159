// Fuzz target of the camera's param.cgi lists as alinking_cam reads them.
#include <cstdint>
#include <string>
#include <string_view>

#include "alinking_device.h"

// Gives the same bytes to three readers of camera replies; beyond crashes, it traps when an
// enabled flag is neither 0 nor 1.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const alinking::AlinkingList l = alinking::ParseAlinkingList(reply);
  for (const alinking::StreamRecord& s : l.streams)
    if (s.enabled != 0 && s.enabled != 1) __builtin_trap();
  std::string model;
  // 63 characters and the terminator fill the 64-byte model buffer.
  if (alinking::ModelOfBrandList(reply, &model) == S_OK && model.size() > 63) __builtin_trap();
  int cache[4] = {};
  rtsp_cgi::ReadImageKeys(reply, alinking::ImageKeys(), cache);
  return 0;
}
