// The CGI request texts of FlexWATCH devices. Texts sent through CSockHelper::SendHttpRequest end
// without a line end (the helper adds the Basic authorization line when asked, and the blank line);
// the video request goes on the raw socket and is complete.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace flexwatch {

inline constexpr const char* kFwCgiVersion = "0x0001";

// Paths a Digest authorization is computed for.
inline constexpr const char* kStreamSettingsPath = "/asp-get/fwvmdget.asp";
inline constexpr const char* kImageReadPath = "/asp-get/fwcamget.asp";
inline constexpr const char* kImageWritePath = "/cgi-bin/admin/fwcamset.cgi";

std::string ModelRequest();
std::string VideoRequest(int moduleId, int stream, uint32_t appKey, std::string_view host,
                         std::string_view base64Credentials);
std::string StreamSettingsRequest();
// The stream-settings request as it is repeated (followed by a Digest authorization line).
std::string StreamSettingsRepeatRequest(std::string_view host);
std::string ImageReadRequest(int moduleId, int stream, std::string_view host);
std::string ImageWriteRequest(int moduleId, int stream, std::string_view name, int value, std::string_view host);
// Without its Authorization line: the helper adds the one Basic line of the PTZ login.
std::string PtzRequest(int moduleId, int code, int param, std::string_view host);
// A request text followed by an authorization line.
std::string WithAuthorization(std::string_view request, std::string_view authorization);

}  // namespace flexwatch
