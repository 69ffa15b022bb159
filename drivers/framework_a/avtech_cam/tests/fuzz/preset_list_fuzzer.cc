// Preset lists and search texts a camera or a search answer may send.
#include <cstddef>
#include <cstdint>
#include <string>

#include "avtech_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string name;
  for (int preset : {0, 1, 15, -1, 2147483647}) CAvtechDevice::PresetNameFromList(text, preset, &name);
  CAvtechDevice::ModelOfSearchText(text);
  CAvtechDevice::ModelOfSearchText("IP CAMERA (Fixed) " + text);
  return 0;
}
