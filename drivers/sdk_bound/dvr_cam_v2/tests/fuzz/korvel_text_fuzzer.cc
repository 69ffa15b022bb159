// Fuzz target: every reader of the recorder's texts over the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvel_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  dvr::ParseEventPort(text);
  dvr::RtspServerInfo info;
  dvr::ParseRtspServerInfo(text, &info);
  dvr::ParseWebServerInfo(text);
  dvr::UsableCameraCount(dvr::ParseCameraCount(text));
  dvr::ParseCameraTypes(text, 16);
  dvr::ParseEventCamera(text);
  dvr::SampleRateFromSdp(text);
  dvr::RedactSecrets(text);
  return 0;
}
