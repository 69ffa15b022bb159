// The Digest repeat of FlexWATCH CGI requests over the common Digest piece: the device's realm
// when a challenge names none, and the uri the device checks (the request's path without query).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_digest.h"

namespace flexwatch {

// The realm FlexWATCH devices (GoAhead web server) use; taken when a challenge names none.
inline constexpr std::string_view kFwDigestRealm = "GoAhead";

// The reply's Digest challenge (see netdev::ParseDigestChallenge) with the device realm filled in.
std::optional<netdev::DigestChallenge> ParseFwDigestChallenge(std::string_view reply);

// "Authorization: Digest ..." for a GET of `path` (no query), algorithm MD5 and qop auth; no line
// end follows. Empty when the common builder refuses the texts.
std::string BuildFwDigestAuthorization(uint32_t nonceCount, std::string_view path, std::string_view user,
                                       std::string_view password, const netdev::DigestChallenge& challenge,
                                       std::string_view cnonce);

}  // namespace flexwatch
