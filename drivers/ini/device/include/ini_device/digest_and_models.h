// The INI class's Digest answer to a camera's 401 and the model-name test of a model section's name
// list.
#pragma once

#include <string>
#include <string_view>

#include "platform/ini_file.h"

namespace ini {

// The Digest Authorization value for a reply that is an HTTP 401 carrying a Digest challenge with
// a realm and a nonce: qop auth, nc 1, a fresh client nonce (cnonce empty) or the one given, the
// answer over "GET" or "POST" and "/<path>" as the request line names it (for a POST the part
// before the first '?'). 1 with *out written, 0 when the reply cannot be answered.
int BuildDigestAuthorization(std::string_view user, std::string_view password, std::string_view path, bool post,
                             std::string_view reply, std::string* out, std::string_view cnonce = {});

// The prefix test of one name-list piece and a model text: n is the smallest of the model's
// length, the piece's length and the position of "(" in the piece; they match when their first n
// characters agree.
bool ModelNameMatches(std::string_view piece, std::string_view model);

// 0 when a piece of the section's comma list "name" (leading blanks skipped, at most 2047
// characters read) matches the model, 1 when none does, E_FAIL (as an int) without the key.
int MatchModelName(const platform::IniDocument& doc, const std::string& section, std::string_view model);

}  // namespace ini
