// Fuzz target: every reply parser of the discovery and device messages over one input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "framework_a/onvif_device_msgs.h"
#include "framework_a/onvif_media_msgs.h"
#include "framework_a/onvif_ptz_io_msgs.h"
#include "framework_a/onvif_xml.h"
#include "framework_a/soap_transport.h"

// Runs one arbitrary input through the ONVIF reply parsers below and hands some parsed results on
// to the functions that use them. Nothing is compared, so a problem shows as a crash, a hang or a
// sanitizer report. Order matters where calls share a structure, since a later call starts from
// what an earlier one left.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The view has no terminating zero, so a parser must stop at its length.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  _tagONVIF_DEVICE_INFO info;
  // Cleared once, because two parsers then fill the same structure.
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
  ProfileList profiles;
  onvif::ParseGetProfilesResponse(text, &profiles);
  // Works on the list the line above may have filled from the same text.
  onvif::ParseEncoderProfiles(text, &profiles);
  COnvifProfile encoder;
  onvif::ParseEncoderOptionsResponse(text, &encoder);
  onvif::FormatCapabilityText(encoder, "H.264");
  onvif::BuildSetVideoEncoderConfigurationRequest(encoder);
  // The parsed URI goes straight into the rewriter, whatever it holds.
  onvif::RewriteStreamUri(onvif::ParseGetStreamUriResponse(text), "10.0.0.1");
  CImagingRanges ranges;
  onvif::ParseGetImagingOptionsResponse(text, &ranges);
  _tagImagingSettings values{};
  onvif::ParseGetImagingSettingsResponse(text, &values);
  _tagONVIF_PTZ_NODE node;
  onvif::ParseGetNodeResponse(text, &node);
  onvif::ParseSetPresetResponse(text);
  PresetList presets;
  onvif::ParseGetPresetsResponse(text, &presets);
  RelayList relays;
  onvif::ParseGetRelayOutputsResponse(text, &relays);
  InputList inputs;
  onvif::ParseGetDigitalInputsResponse(text, &inputs);
  SYSTEMTIME now{}, term{};
  onvif::ParseCreatePullPointSubscriptionResponse(text, &now, &term);
  onvif::ParsePullMessagesResponse(text, &now, &relays, &inputs);
  onvif::ParseRenewResponse(text, &now, &term);
  // Both times stay zero when neither subscription parser set them.
  onvif::GetSecondsBetween(now, term);
  return 0;
}
