// The UPnP device finder: an SSDP search, then each answering device's description document,
// fetched over HTTP from the address that answered and read for the properties drivers use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ssdp.h"

namespace platform {

// Description documents are a few kilobytes; larger ones are refused.
inline constexpr size_t kMaxDescriptionBytes = 256 * 1024;

struct UpnpDeviceInfo {
  std::string deviceType;
  std::string udn;
  std::string friendlyName;
  std::string manufacturer;
  std::string manufacturerUrl;
  std::string modelName;
  std::string modelNumber;
  std::string presentationUrl;  // absolute: a relative one is resolved against URLBase or the location
  // Whether the description gave a presentation URL at all: FindUpnpDevices lists one that it
  // did not give at the answering address, and a driver that lists only devices with a web page
  // tells the two apart by this.
  bool presentationUrlGiven = false;
};

// Reads a device description (root element "root", elements matched by local name). For a target
// of the form "urn:...:device:..." the first device of that type in the tree (the root device or
// one nested in a deviceList) is read, for any other target the root device. Element texts are
// trimmed; missing elements give empty fields. Gives nullopt when the document is refused by
// ParseXmlSafely (too large, a DOCTYPE, not well-formed), has no root device, or has no device of
// the requested type.
std::optional<UpnpDeviceInfo> ParseDeviceDescription(std::string_view xml, std::string_view target,
                                                     const HttpUrl& location,
                                                     size_t maxBytes = kMaxDescriptionBytes);

// A relative reference resolved against an http base ("/x" keeps the base's authority, "x" its
// folder); an absolute URL or an empty text is returned as it is.
std::string ResolveHttpReference(std::string_view reference, const HttpUrl& base);

// The presentation URL as listed for a device that answered from sender: one naming the sender
// stays as it is; one naming another host (through URLBase or an absolute presentationURL), or
// none that can be read, keeps only its port and path on the sender's address. Credentials go
// later to the listed address, so a reply must not name where they go.
std::string AnchorPresentationUrl(std::string_view url, std::string_view sender);

// GET of url over plain HTTP: no proxy, no redirect, no compression. The body of a 200 answer, or
// nullopt on any other status, a failure, a time-out (the whole exchange) or a body over maxBytes.
std::optional<std::string> HttpGetBounded(const HttpUrl& url, uint32_t timeoutMs, size_t maxBytes);

struct UpnpFindOptions {
  SsdpSearchOptions search;
  uint32_t fetchTimeoutMs = 3000;
  size_t maxDescriptionBytes = kMaxDescriptionBytes;
};

// Searches for devices of `target` and reads their descriptions, in the order the answers came.
// A location that does not name the answering address as a dotted IPv4 host is not fetched; a
// description that cannot be fetched or read, or has no UDN, is skipped; a UDN seen before is
// skipped. Presentation URLs are anchored to the answering address (AnchorPresentationUrl).
// False when the search could not be sent (invalid target, no socket).
bool FindUpnpDevices(std::string_view target, const UpnpFindOptions& options, std::vector<UpnpDeviceInfo>* out);

}  // namespace platform
