#include "ini_device/digest_and_models.h"

#include <algorithm>

#include "framework_a/cgi_request.h"
#include "platform/win_types.h"

namespace ini {

int BuildDigestAuthorization(std::string_view user, std::string_view password, std::string_view path, bool post,
                             std::string_view reply, std::string* out, std::string_view cnonce) {
  if (!out) return 0;
  // The answer covers the request line's URI; a POST's body is not part of it.
  const int method = post ? generic::kCgiPost : generic::kCgiGet;
  auto value = generic::DigestAuthorizationFor(reply, user, password, method,
                                               generic::RequestLinePath(path, method, '?'), cnonce);
  if (!value) return 0;
  *out = std::move(*value);
  return 1;
}

bool ModelNameMatches(std::string_view piece, std::string_view model) {
  size_t n = std::min(model.size(), piece.size());
  n = std::min(n, piece.find('('));
  return model.substr(0, n) == piece.substr(0, n);
}

int MatchModelName(const platform::IniDocument& doc, const std::string& section, std::string_view model) {
  auto names = doc.Get(section, "name");
  if (!names) return E_FAIL;
  const std::string_view list = std::string_view(*names).substr(0, 2047);
  // As the model list reads them: an empty list is no list, and an empty piece names no model (as a
  // prefix of length 0 it would match every one).
  if (list.empty()) return E_FAIL;
  size_t pos = 0;
  for (;;) {
    const size_t comma = list.find(',', pos);
    std::string_view piece = list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    if (!piece.empty() && ModelNameMatches(piece, model)) return 0;
    if (comma == std::string_view::npos) return 1;
    pos = comma + 1;
  }
}

}  // namespace ini
