// upnp_cam's device record over arbitrary device texts: manufacturer, model and presentation URL
// are the input's first three lines.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "upnp_search_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string fields[3];
  size_t start = 0;
  for (std::string& f : fields) {
    const size_t end = input.find('\n', start);
    f = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? input.size() : end + 1;
  }
  platform::UpnpDeviceInfo device;
  device.manufacturer = fields[0];
  device.modelName = fields[1];
  device.presentationUrl = fields[2];
  device.presentationUrlGiven = true;
  if (auto r = MakeDeviceRecord(device)) {
    // Both texts fit their fields, terminated.
    if (::strnlen(r->label, sizeof r->label) == sizeof r->label) __builtin_trap();
    if (::strnlen(r->host, sizeof r->host) == sizeof r->host || r->host[0] == '\0') __builtin_trap();
    if (r->port < 1 || r->port > 65535) __builtin_trap();
  }
  return 0;
}
