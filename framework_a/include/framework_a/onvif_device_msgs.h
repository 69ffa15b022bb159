// WS-Discovery Probe and ProbeMatches, and the device-management messages GetDeviceInformation,
// GetSystemDateAndTime, GetCapabilities and GetNetworkInterfaces. Builders return the request text
// without XML declaration; parsers read a reply text and fill records (absent values leave them).
#pragma once

#include <string>
#include <string_view>

#include "platform/system_time.h"

// One device found by the search. Texts are cut to fit their field (1023 characters and the NUL).
struct _tagONVIF_DEVICE_INFO {
  char szIP[1024];
  int nPort;
  char szManufacturer[1024];
  char szModel[1024];
  char szFirmware[1024];
  // The path of the device service address the ProbeMatch named (without leading "/"), "" when none.
  char szPath[1024];
};

namespace onvif {

inline constexpr const char* kWsdToAddress = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
inline constexpr const char* kScopeHardware = "onvif://www.onvif.org/hardware";
inline constexpr const char* kScopeName = "onvif://www.onvif.org/name";

// A Probe for dn:NetworkVideoTransmitter with a new message id on every call.
std::string BuildProbeRequest();
std::string BuildGetDeviceInformationRequest();
std::string BuildGetSystemDateAndTimeRequest();
std::string BuildGetCapabilitiesRequest(const char* category);
std::string BuildGetNetworkInterfacesRequest();

// The first ProbeMatch: its hardware and name scopes give szModel and szManufacturer ("%20" made a
// blank), its first http:// XAddrs gives szIP, nPort (80 without one) and szPath. Then, when
// manufacturerHint is not empty and occurs in the reply ignoring case, szManufacturer = the hint.
// 1 when a scope or an address was taken.
int ParseProbeMatches(std::string_view reply, _tagONVIF_DEVICE_INFO* info, const char* manufacturerHint);
// Manufacturer, Model, FirmwareVersion; 1 when the response element has any child.
int ParseGetDeviceInformationResponse(std::string_view reply, _tagONVIF_DEVICE_INFO* info);
// The UTC date and time; 1 when UTCDateTime is present (*time zeroed, then filled), else 0 and
// *time untouched.
int ParseGetSystemDateAndTimeResponse(std::string_view reply, SYSTEMTIME* time);
// The XAddr of Capabilities/<category> (a category may be a path: "Extension/DeviceIO"); "".
std::string ParseGetCapabilitiesResponse(std::string_view reply, const char* category);
// InputConnectors and RelayOutputs of Capabilities/Device/IO; a missing element leaves its output.
void ParseDeviceIOCapabilities(std::string_view reply, int* inputs, int* relays);
// HwAddress of the first network interface; "".
std::string ParseGetNetworkInterfacesResponse(std::string_view reply);

// "00:1a:2b:3c:4d:5e" -> "00-1A-2B-3C-4D-5E": pairs at 0, 3, 6 ... of the first 17 characters,
// upper-cased, "-" between; the input's separators are ignored whatever they are.
std::string FormatMacAddress(std::string_view text);

// The part of a service address after "//host/" (scheme://host:port/onvif/media -> onvif/media);
// nullopt-like "" with ok false when either separator is missing.
bool GetUrlPath(std::string_view url, std::string* path);

}  // namespace onvif
