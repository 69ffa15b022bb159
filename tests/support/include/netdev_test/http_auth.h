// HTTP authentication pieces the fake peers share: header lists, the Digest challenge they send and
// the parsing of a Digest header. No test package is needed, so the simulated cameras the main
// job runs use them too.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace netdev_test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct DigestOptions {
  std::string realm = "netdev-test";
  // Fixed by default so tests can compute expected responses.
  std::string nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
  std::string opaque = "5ccc069c403ebaf9f0171e9517f40e41";
  bool qop = true;  // offer and require qop="auth"; false: the RFC 2069 form
};

// Standard base64 with padding (RFC 4648), for the Basic credentials a fake camera expects.
std::string Base64Encode(std::string_view text);

// Lower-case hex MD5 of text (for expected Digest values in tests).
std::string Md5Hex(std::string_view text);

// Parameters of an "Authorization: Digest ..." or "WWW-Authenticate: Digest ..." value, quotes
// removed; empty when the scheme is not Digest.
std::vector<std::pair<std::string, std::string>> ParseDigestParams(std::string_view header);

}  // namespace netdev_test
