// The etrovision_cam driver's readers of device pages and its PTZ command texts, as pure functions:
// identification from the web pages, the configuration port of guest_view.asp, the session cookie
// of the form login, the RTSP port of the second video profile, and the CGI texts of PTZ moves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace etrovision {

// Model texts of the pages and the session cookie hold at most this many characters; a longer one
// refuses identification or the login.
inline constexpr size_t kMaxModelText = 63;
inline constexpr size_t kMaxCookie = 63;

struct Identity {
  HRESULT result = E_FAIL;
  std::string label;  // "Etrovision - EV8580", "D-Link - DVS-310", ...
  std::string model;  // the model of the page's first key, when it had one
  // The label names an Etrovision model: with a custom brand the ".inc" list must map it.
  bool etrovisionModel = false;
};

// The identification of an answered page (info.cgi, index.asp or home.asp). With genericBrand the
// first key is "hiddenmod=" and the second "model="; otherwise the other way round. brand is
// "Etrovision" or the ".inc" brand.
Identity ReadIdentity(std::string_view page, bool genericBrand, std::string_view brand);

// "NVSControl.PutAddress( location.hostname, %d" of guest_view.asp; nullopt without it.
std::optional<int> ReadConfigPort(std::string_view page);
// The device wants a form login first when its guest page links "timeout.asp".
inline bool WantsFormLogin(std::string_view page) { return page.find("timeout.asp") != std::string_view::npos; }
// The form body, each value percent-encoded.
std::string FormLoginBody(std::string_view user, std::string_view password);
// The "Set-Cookie: " value up to ";" of a 302 answer's headers; nullopt without one, or when it is
// empty or longer than kMaxCookie.
std::optional<std::string> ReadSessionCookie(std::string_view headers);
// The RTSP port of video.cgi?profileid=2: only with "format=RTP", from the first line that begins
// with "port" (any case); nullopt otherwise or for a number outside 1 to 65535.
std::optional<int> ReadRtspPort(std::string_view answer);
// The number after "Stream" in a model name; 1 without one.
int StreamNumber(std::string_view modelName);

// The CGI text of a PTZ code (1 to 10) for its start or stop; false for a code without one. preset
// is 0-based and sent 1-based.
bool PtzCommand(unsigned code, bool stop, int preset, int panSpeed, int tiltSpeed, std::string* out);

}  // namespace etrovision
