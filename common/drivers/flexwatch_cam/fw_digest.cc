/*
 * Answers a Digest challenge in two steps: one function reads it from the camera's reply, the
 * other turns it and the login into a header line.
 */
#include "fw_digest.h"

namespace flexwatch {

std::optional<netdev::DigestChallenge> ParseFwDigestChallenge(std::string_view reply) {
  auto c = netdev::ParseDigestChallenge(reply);
  if (c && !c->hasRealm) c->realm = kFwDigestRealm;
  return c;
}

std::string BuildFwDigestAuthorization(uint32_t nonceCount, std::string_view path, std::string_view user,
                                       std::string_view password, const netdev::DigestChallenge& challenge,
                                       std::string_view cnonce) {
  netdev::DigestAnswerInput in;
  in.user = user;
  in.password = password;
  in.method = "GET";
  // Without a query find gives npos and substr keeps the whole path; "/a.asp?x=1" becomes
  // "/a.asp".
  in.uri = path.substr(0, path.find('?'));
  in.nonceCount = nonceCount;
  in.cnonce = cnonce;
  in.withAlgorithm = true;
  std::string value = netdev::BuildDigestAuthorization(in, challenge);
  return value.empty() ? std::string() : "Authorization: " + value;
}

}  // namespace flexwatch
