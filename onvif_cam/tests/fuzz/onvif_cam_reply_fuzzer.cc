// Every onvif_cam parser of a device reply on the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "onvif_cam_msgs.h"

// Runs arbitrary bytes through the reply parsers one after another and discards what they return,
// so an input counts only when it crashes, hangs or trips a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  onvifcam::FormatSoapFault(reply);
  onvifcam::ParseGetServicesResponse(reply, onvifcam::kNsMedia2);
  bool flag = false;
  onvifcam::ParseCapabilityFlag(reply, "Events", "WSPullPointSupport", &flag);
  // The two profile parsers append to this one list, so the second also runs on a list that may
  // already hold entries.
  ProfileList list;
  onvifcam::ParseGetProfilesResponse(reply, &list);
  onvifcam::ParseGetProfiles2Response(reply, &list);
  onvifcam::ParseGetStreamUri2Response(reply);
  // The notification parsers read a NUL-terminated text.
  const std::string text(reply);
  // The copy ends for these parsers at the first zero byte of the input.
  SYSTEMTIME now{};
  onvifcam::EventList relays, inputs, motions;
  onvifcam::ParsePullMessagesResponse(text.c_str(), &now, &relays, &inputs);
  onvifcam::ParseMotionAlarms(text.c_str(), &now, &motions);
  RelayList relayList;
  InputList inputList;
  onvifcam::ParseGetRelayOutputsResponse(reply, &relayList);
  onvifcam::ParseGetDigitalInputsResponse(reply, &inputList);
  return 0;
}
