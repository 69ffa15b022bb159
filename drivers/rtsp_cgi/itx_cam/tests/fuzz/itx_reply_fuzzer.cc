// Fuzz target of the camera's action.fcgi pages as itx_cam reads them.
#include <cstdint>
#include <string>
#include <string_view>

#include "itx_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  std::string model;
  // CheckIPCamModel copies the model into 64 characters, so 63 and the closing zero are the most
  // that fit.
  if (itx::ModelOfSystemPage(reply, &model) == S_OK && model.size() > 63) __builtin_trap();
  itx::StreamEntry table[3];
  itx::ReadCodecPage(reply, table);
  int values[4];
  itx::ReadImagePage(reply, values);
  // StreamNumberOfModel needs a zero-terminated text, which the raw input is not; the copy adds
  // the zero.
  const std::string text(reply);
  const int n = itx::StreamNumberOfModel(text.c_str(), 1);
  if (n != 1 && n != 2) __builtin_trap();
  itx::DecodeHardwareVersion(reply);
  return 0;
}
