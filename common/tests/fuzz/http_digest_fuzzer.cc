// Fuzz target of the Digest challenge: the challenge found in a reply, its parameters, and the
// answer built from what was read, which must stay one header line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/http_digest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  (void)netdev::HasDigestChallenge(reply);
  for (const char* name : {"nonce", "realm", "qop"})
    if (auto v = netdev::GetAuthParam(reply, name); v && v->size() > netdev::kMaxDigestValue) std::abort();
  auto challenge = netdev::ParseDigestChallenge(reply);
  if (!challenge) return 0;
  netdev::DigestAnswerInput in;
  in.user = "admin";
  in.password = "secret";
  in.method = "GET";
  in.uri = "/cgi-bin/param.cgi?action=list";
  in.cnonce = "0a4f113b0a4f113b0a4f113b0a4f113b";
  in.withAlgorithm = size & 1;
  const std::string answer = netdev::BuildDigestAuthorization(in, *challenge);
  for (char c : answer)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  return 0;
}
