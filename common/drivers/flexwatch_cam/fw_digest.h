// HTTP Digest authorization (RFC 2617, MD5 of RFC 1321) for the CGI requests FlexWATCH devices
// answer with a Digest challenge.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace flexwatch {

// The realm FlexWATCH devices (GoAhead web server) use; taken when a challenge names none.
inline constexpr std::string_view kFwDigestRealm = "GoAhead";
// Longest challenge value taken from a reply.
inline constexpr size_t kMaxChallengeValue = 128;  // keeps the request within 1024 bytes

// 32 lower-case hexadecimal characters and a NUL.
using HashHex = std::array<char, 33>;

struct DigestChallenge {
  std::string realm;
  std::string nonce;
  std::string opaque;  // empty when the challenge has none
};

// True when the reply holds a "WWW-Authenticate: Digest" header.
bool HasDigestChallenge(std::string_view reply);

// Reads realm, nonce and opaque from the reply's "WWW-Authenticate: Digest" header. Values may be
// quoted or plain tokens. std::nullopt without such a header, without a nonce, for an unterminated
// quote, a value longer than kMaxChallengeValue, or a value holding a backslash or a control
// character (neither could be written back into our own header line).
std::optional<DigestChallenge> ParseDigestChallenge(std::string_view reply);

// The two routines of the RFC 2617 reference implementation. algorithm "md5-sess" (any case)
// makes the session key; qop "auth-int" includes the entity hash in HA2; an empty qop gives the
// RFC 2069 response.
HashHex DigestCalcHA1(std::string_view algorithm, std::string_view user, std::string_view realm,
                      std::string_view password, std::string_view nonce, std::string_view cnonce);
HashHex DigestCalcResponse(std::string_view ha1, std::string_view nonce, std::string_view nonceCount,
                           std::string_view cnonce, std::string_view qop, std::string_view method,
                           std::string_view path, std::string_view entityHash);

// A fresh client nonce: 32 lower-case hexadecimal characters from the system's random source;
// empty when that source fails.
std::string GenerateCNonce();

// "Authorization: Digest ..." for a GET of `path` with qop "auth" and algorithm "MD5"; no line end
// follows. The opaque of the challenge is sent back when it has one.
std::string BuildDigestAuthorization(uint32_t nonceCount, std::string_view path, std::string_view user,
                                     std::string_view password, const DigestChallenge& challenge,
                                     std::string_view cnonce);

}  // namespace flexwatch
