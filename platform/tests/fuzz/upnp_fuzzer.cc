// Fuzz target of what the UPnP finder reads from devices: the input as an SSDP answer (its
// LOCATION read as a URL) and as a device description fetched from there, whose presentation URL
// is resolved and anchored on the sender. An anchored URL never names another host.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ssdp.h"
#include "platform/upnp_finder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static constexpr std::string_view kSender = "10.0.0.7";
  platform::HttpUrl location{"10.0.0.7", 49152, "/desc.xml", "10.0.0.7:49152"};
  if (auto reply = platform::ParseSsdpReply(input)) {
    if (reply->location.empty()) std::abort();
    (void)platform::ReplyMatchesTarget(*reply, platform::kSsdpRootDevice);
    (void)platform::ReplyMatchesTarget(*reply, "urn:schemas-upnp-org:device:Camera:1");
    if (auto url = platform::ParseHttpUrl(reply->location)) {
      if (url->host.empty() || url->port == 0 || url->path.empty() || url->path[0] != '/') std::abort();
      (void)platform::SameIPv4Host(url->host, kSender);
      location = *url;
    }
  }
  for (std::string_view target : {std::string_view(platform::kSsdpRootDevice),
                                  std::string_view("urn:schemas-upnp-org:device:Camera:1")}) {
    auto device = platform::ParseDeviceDescription(input, target, location);
    if (!device) continue;
    (void)platform::ResolveHttpReference(device->presentationUrl, location);
    const std::string anchored = platform::AnchorPresentationUrl(device->presentationUrl, kSender);
    if (auto url = platform::ParseHttpUrl(anchored); url && !platform::SameIPv4Host(url->host, kSender)) std::abort();
  }
  return 0;
}
