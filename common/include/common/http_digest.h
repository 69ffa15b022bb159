// HTTP Digest authentication (RFC 7616 with MD5, the RFC 2617 reference routines): challenge
// parameters, MD5 through OpenSSL, hexadecimal text and the Authorization answer. The one Digest
// implementation every driver and framework uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace netdev {

// Longest challenge value taken from a reply; longer ones refuse the challenge.
inline constexpr size_t kMaxDigestValue = 1023;

// 32 lower-case hexadecimal characters and a NUL.
using HashHex = std::array<char, 33>;

struct DigestChallenge {
  std::string realm;  // empty when the challenge names none (hasRealm false)
  std::string nonce;
  std::string opaque;  // empty when the challenge has none
  std::string algorithm;
  std::string qop;  // as offered, e.g. "auth,auth-int"; empty when none
  bool hasRealm = false;
};

// One parameter of a challenge: finds name= (case-insensitive, at a parameter boundary), skips
// blanks and tabs; a quoted value runs to the closing quote, a token to the next comma, blank or
// line end. nullopt when absent, unterminated, longer than kMaxDigestValue, or when the value holds
// a control character, a backslash or a quote (none could be written back into our own header).
std::optional<std::string> GetAuthParam(std::string_view text, std::string_view name);

// The text after the scheme word of the first Digest challenge: the rest of a "WWW-Authenticate:"
// line of a reply whose scheme is Digest, or the text itself when it starts with the scheme word
// (a challenge line handed over alone). nullopt when there is none.
std::optional<std::string_view> FindDigestChallenge(std::string_view replyOrChallenge);
inline bool HasDigestChallenge(std::string_view reply) { return FindDigestChallenge(reply).has_value(); }

// Reads the challenge's parameters. nullopt without a Digest challenge, without a nonce, or when
// any parameter is malformed or unsafe (see GetAuthParam).
std::optional<DigestChallenge> ParseDigestChallenge(std::string_view replyOrChallenge);

// MD5 of data into 16 bytes; false when OpenSSL fails.
bool ComputeMd5(std::string_view data, std::array<unsigned char, 16>* out);
// Two lower-case digits per byte.
std::string BytesToHex(const unsigned char* bytes, size_t count);
HashHex Md5Hex(std::string_view data);

// The two routines of the RFC 2617 reference implementation. algorithm "md5-sess" (any case)
// makes the session key; qop "auth-int" includes the entity hash in HA2; an empty qop gives the
// RFC 2069 response.
HashHex DigestCalcHA1(std::string_view algorithm, std::string_view user, std::string_view realm,
                      std::string_view password, std::string_view nonce, std::string_view cnonce);
HashHex DigestCalcResponse(std::string_view ha1, std::string_view nonce, std::string_view nonceCount,
                           std::string_view cnonce, std::string_view qop, std::string_view method,
                           std::string_view uri, std::string_view entityHash);

// A fresh client nonce: 32 lower-case hexadecimal characters from RAND_bytes; empty when the
// random source fails.
std::string GenerateCNonce();

struct DigestAnswerInput {
  std::string_view user;
  std::string_view password;
  std::string_view method;  // "GET", "POST", "PUT"
  std::string_view uri;     // as the request line names it, with its leading "/"
  uint32_t nonceCount = 1;
  std::string_view cnonce;  // GenerateCNonce(), or fixed in tests
  bool withAlgorithm = false;  // add algorithm=MD5 (devices that ask for it)
};

// The Authorization value (no "Authorization: " in front, no line end) in the RFC 7616 form with
// qop auth: username, realm, nonce, uri, [algorithm=MD5,] qop=auth, nc (8 hexadecimal digits),
// cnonce, response and the challenge's opaque; qop, nc and algorithm unquoted. Empty when the user
// name, uri or cnonce holds a control character or a quote, which would break the header line.
std::string BuildDigestAuthorization(const DigestAnswerInput& in, const DigestChallenge& challenge);

}  // namespace netdev
