// Fuzz target: every reply parser of the discovery and device messages over one input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "framework_a/onvif_device_msgs.h"
#include "framework_a/onvif_xml.h"
#include "framework_a/soap_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  _tagONVIF_DEVICE_INFO info;
  std::memset(&info, 0, sizeof info);
  onvif::ParseProbeMatches(text, &info, "acme");
  onvif::ParseGetDeviceInformationResponse(text, &info);
  SYSTEMTIME t{};
  onvif::ParseGetSystemDateAndTimeResponse(text, &t);
  onvif::ParseGetCapabilitiesResponse(text, "Extension/DeviceIO");
  int a = 0, b = 0;
  onvif::ParseDeviceIOCapabilities(text, &a, &b);
  onvif::ParseGetNetworkInterfacesResponse(text);
  onvif::IsSoapResponseOk(text);
  onvif::ParseHttpReplyHead(text);
  bool complete = false;
  onvif::DecodeChunked(text, 1 << 16, &complete);
  onvif::RedactForLog(text);
  return 0;
}
