// Fuzz target: this generation's GetProfile and encoder-options parsers and the discovery reply
// check over one reply text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework_b/onvif_msgs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  COnvifProfile p;
  fwb::ParseGetProfileResponse(reply, &p);
  fwb::ParseGetVideoEncoderConfigurationOptionsResponse(reply, &p);
  fwb::IsProbeMatchesReply(reply);
  return 0;
}
