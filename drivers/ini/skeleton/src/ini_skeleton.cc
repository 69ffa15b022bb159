/*
 * Answers an HTTP digest challenge and looks a camera model up in an INI section's name list. The
 * two jobs share no state: one turns a 401 reply into an authorization value, the other cuts the
 * list at its commas and tests the pieces by prefix.
 */
#include "ini_skeleton/ini_skeleton.h"

#include <algorithm>

#include "common/http_digest.h"
#include "common/sock_helper.h"
#include "platform/win_types.h"

namespace ini {

int BuildDigestAuthorization(std::string_view user, std::string_view password, std::string_view path, bool post,
                             std::string_view reply, std::string* out, std::string_view cnonce) {
  // Returns 1 with the value in *out; each 0 return leaves *out untouched.
  if (!out || HttpStatusOfReply(reply) != 401 || reply.find("Digest") == std::string_view::npos) return 0;
  auto challenge = netdev::ParseDigestChallenge(reply);
  if (!challenge || !challenge->hasRealm || challenge->nonce.empty()) return 0;
  std::string nonce(cnonce);
  if (nonce.empty()) nonce = netdev::GenerateCNonce();
  if (nonce.empty()) return 0;
  // The answer covers the request line's URI; a POST's body is not part of it.
  const std::string_view linePath = post ? path.substr(0, std::min(path.find('?'), path.size())) : path;
  const std::string uri = "/" + std::string(linePath);
  netdev::DigestAnswerInput in;
  in.user = user;
  in.password = password;
  in.method = post ? "POST" : "GET";
  in.uri = uri;
  in.nonceCount = 1;
  in.cnonce = nonce;
  std::string value = netdev::BuildDigestAuthorization(in, *challenge);
  if (value.empty()) return 0;
  *out = std::move(value);
  return 1;
}

// Compares only up to the shorter length or the piece's first '(': piece "NetCamSC(IR)" against
// model "NetCamSC-IR" compares 8 characters and matches. A length of 0 matches too.
bool ModelNameMatches(std::string_view piece, std::string_view model) {
  size_t n = std::min(model.size(), piece.size());
  n = std::min(n, piece.find('('));
  return model.substr(0, n) == piece.substr(0, n);
}

// 0 for a match, 1 for none, E_FAIL when the section has no name key.
int MatchModelName(const platform::IniDocument& doc, const std::string& section, std::string_view model) {
  auto names = doc.Get(section, "name");
  if (!names) return E_FAIL;
  const std::string_view list = std::string_view(*names).substr(0, 2047);
  size_t pos = 0;
  for (;;) {
    const size_t comma = list.find(',', pos);
    std::string_view piece = list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    if (ModelNameMatches(piece, model)) return 0;
    // Tested after the comparison, because the last name has no comma behind it.
    if (comma == std::string_view::npos) return 1;
    pos = comma + 1;
  }
}

}  // namespace ini
