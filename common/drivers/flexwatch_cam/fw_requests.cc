/*
 * Builds the HTTP request texts for the camera by filling in fixed formats; it keeps no state and
 * sends nothing. The paths of the stream-settings and image requests must stay equal to the path
 * constants in the header, because the Digest answer is computed over those constants.
 * WithAuthorization adds that answer to a finished text.
 */
#include "fw_requests.h"

#include <cstdio>

namespace flexwatch {

namespace {

constexpr const char* kUserAgent = "User-Agent: KorvelVision";

// Formats into a string; every argument is an int or a NUL-terminated copy made by the caller.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  // The first call only measures the text; a format error gives n below 0 and so an empty string.
  int n = std::snprintf(nullptr, 0, format, args...);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  // size() + 1 leaves room for the terminating NUL, which lands on the string's own terminator;
  // with size() the last character would be cut.
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

}  // namespace

std::string ModelRequest() { return "GET /cgi-bin/fwsysget.cgi?FwModId=0&FwCgiVer=0x0001 HTTP/1.1"; }

std::string VideoRequest(int moduleId, int stream, uint32_t appKey, std::string_view host,
                         std::string_view base64Credentials) {
  return Format(
      "GET /cgi-bin/fwstream.cgi?FwModId=%d&PortId=%d&PauseTime=%d&Appkey=0x%x&FwCgiVer=%s HTTP/1.1\r\n"
      "%s\r\nHost: %s\r\nConnection: Keep-Alive\r\nAuthorization: Basic %s\r\n\r\n",
      moduleId, stream, 0, appKey, kFwCgiVersion, kUserAgent, std::string(host).c_str(),
      std::string(base64Credentials).c_str());
}

std::string StreamSettingsRequest() { return "GET /asp-get/fwvmdget.asp?FwModId=0 HTTP/1.1"; }

std::string StreamSettingsRepeatRequest(std::string_view host) {
  return Format("GET /asp-get/fwvmdget.asp?FwModId=0 HTTP/1.1\r\nAccept: */*\r\nHost: %s\r\nConnection: Keep-Alive",
                std::string(host).c_str());
}

std::string ImageReadRequest(int moduleId, int stream, std::string_view host) {
  return Format("GET /asp-get/fwcamget.asp?FwModId=%d&PortId=%d&FwCgiVer=%s HTTP/1.1\r\n%s\r\nHost: %s\r\n"
                "Connection: Keep-Alive",
                moduleId, stream, kFwCgiVersion, kUserAgent, std::string(host).c_str());
}

// `name` becomes the query key: "Hue" with 50 gives "&Hue=50". FwImagePropertyName returns nullptr
// outside 0 to 3, so check its result before making a string_view of it.
std::string ImageWriteRequest(int moduleId, int stream, std::string_view name, int value, std::string_view host) {
  return Format("GET /cgi-bin/admin/fwcamset.cgi?FwModId=%d&PortId=%d&%s=%d&FwCgiVer=%s HTTP/1.1\r\n%s\r\n"
                "Host: %s\r\nConnection: Keep-Alive",
                moduleId, stream, std::string(name).c_str(), value, kFwCgiVersion, kUserAgent,
                std::string(host).c_str());
}

// PanLeft at speed 5 gives PtzCode=771 and PtzParm=5; the port is fixed at 0.
std::string PtzRequest(int moduleId, int code, int param, std::string_view host) {
  return Format("GET /cgi-bin/fwptzctr.cgi?FwModId=%d&PortId=0&PtzCode=%d&PtzParm=%d&RcvData=NO&FwCgiVer=%s "
                "HTTP/1.1\r\n%s (flexwatch_cam)\r\nHost: %s\r\nConnection: Keep-Live",
                moduleId, code, param, kFwCgiVersion, kUserAgent, std::string(host).c_str());
}

std::string WithAuthorization(std::string_view request, std::string_view authorization) {
  std::string out(request);
  out.append("\r\n").append(authorization);
  return out;
}

}  // namespace flexwatch
