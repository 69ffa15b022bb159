// The HTTP layer of the INI-driven camera class without the device object: request texts with
// their method prefix, the authorization template, the exact request bytes, one exchange per
// connection with Basic and then Digest, and the cutting of one value out of a reply.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework_a/build_options.h"
#include "framework_a/soap_transport.h"
#include "platform/text.h"
#include "platform/win_types.h"

namespace generic {

// Request methods of a request text.
enum CgiMethod : int { kCgiGet = 1, kCgiPost = 2, kCgiPut = 3 };

// Whole exchange: connect, send and the reply until the camera closes.
inline constexpr unsigned kCgiReplyWaitMs = 10000;
// Tests lengthen the whole-exchange wait far beyond any scheduler delay, so a request that
// Disconnect cuts cannot pass for one that ran out its wait; 0 restores kCgiReplyWaitMs. It holds
// for every exchange of the process that starts afterwards.
void SetCgiReplyWaitForTesting(unsigned ms);
// Largest request sent; a longer one is refused whole instead of being cut.
inline constexpr size_t kMaxCgiRequest = 8192;
// Reply buffers of property reads, writes and PTZ commands.
inline constexpr int kCgiReplySize = 4096;

// 200 S_OK; 401 or 403 E_ACCESSDENIED; 0 (no answer) E_ABORT; anything else E_FAIL.
HRESULT HttpStatusToHResult(int status);

// "cgi_use_post" or "cgi_use_put" at the start, optionally "(c)" naming the join character
// (default '?'), then one character and every blank and comma: the rest is the path. Any other
// text is a GET of the whole text with join NUL. Returns the path (a pointer into request).
const char* ParseCgiMethodPrefix(const char* request, int* method, char* join);

// The one percent-encoder (RFC 3986, everything but the unreserved characters).
using platform::PercentEncode;

// The [brand] authorization template with user and password (each percent-encoded) in its "%s"
// slots, in that order. A template with any other '%' sequence or more than two slots is refused
// (nullopt): it is configuration, not a format string.
std::optional<std::string> FormatAuthTemplate(std::string_view tmpl, std::string_view user,
                                              std::string_view password);
// The request with the formatted credentials put right after its first '?', followed by '&' and
// the query it had; without a '?' the request gains a trailing '&'. An empty credentials text
// leaves the request unchanged.
std::string InsertAuthTemplate(std::string_view request, std::string_view credentials);

// The template with its first "%d" replaced by the decimal number; every other character,
// '%' included, stays as it is.
std::string SubstituteNumber(std::string_view tmpl, int number);

// The request bytes: a GET ends its headers with the empty line; a POST or PUT carries the text
// after the first join character as its body, exactly Content-Length bytes, and nothing after it.
// lengthField is the header's name as written (older camera code writes it without the blank).
std::string BuildCgiHttpRequest(std::string_view host, std::string_view path, std::string_view authorization,
                                int method, char join, std::string_view lengthField = "Content-Length: ");
// The path of the request line: the whole path for GET, the part before the join character for
// POST and PUT.
std::string RequestLinePath(std::string_view path, int method, char join);

struct CgiExchange {
  bool answered = false;  // a connection was made and the request sent
  int status = 0;         // of the reply's status line, 0 when none came
  std::string reply;      // the whole reply (head and body), at most replyCap - 1 bytes
};
// One request on a new connection to host:port within kCgiReplyWaitMs; the reply is read until
// the camera closes or replyCap - 1 bytes came. sockets (may be null) lets the owner shut it down.
// lengthField as BuildCgiHttpRequest takes it.
CgiExchange HttpTransact(const char* host, int port, std::string_view path, std::string_view authorization,
                         int method, char join, int replyCap, onvif::SocketSet* sockets,
                         std::string_view lengthField = "Content-Length: ");
// The exchange of HttpTransact for request bytes built by the caller.
CgiExchange ExchangeCgiRequest(const char* host, int port, const std::string& bytes, int replyCap,
                               onvif::SocketSet* sockets);

// The Digest answer (RFC 7616 form, qop auth) to a 401 reply that carries a Digest challenge with
// a realm and a nonce; nullopt for anything else.
std::optional<std::string> DigestAuthorizationFor(std::string_view reply, std::string_view user,
                                                  std::string_view password, int method, std::string_view uriPath,
                                                  std::string_view cnonce);

// The one Basic-then-Digest retry of every CGI request form: exchange(authorization) makes one
// exchange; it goes with Basic credentials first, and when digest holds, a non-200 reply that
// carries a usable Digest challenge is answered once with Digest over the request line's path of
// path (method, join), with no third attempt. The answer of the last exchange made. cnonce empty:
// a random one.
CgiExchange SendBasicThenDigest(const char* user, const char* password, std::string_view path, int method, char join,
                                std::string_view cnonce, const std::function<CgiExchange(std::string_view)>& exchange,
                                bool digest = true);

// HttpTransact through SendBasicThenDigest.
CgiExchange HttpTransactAuth(const char* host, int port, const char* user, const char* password, std::string_view path,
                             int method, char join, int replyCap, onvif::SocketSet* sockets,
                             std::string_view cnonce = {}, std::string_view lengthField = "Content-Length: ");

// Where a reply value starts: after pattern (and pattern2 after it, when given), blanks and tabs
// skipped; nullptr when a pattern is missing.
const char* SkipReplyPatterns(const char* reply, const char* pattern, const char* pattern2);
// A value of n characters into out: at most outSize - 1 of them and a NUL.
void CopyReplyValue(const char* from, size_t n, char* out, int outSize);
inline bool IsReplyWhiteSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The value after pattern and then pattern2 (when given), cut by the rules of one variant (see
// ReplyCut): S_OK with at most outSize - 1 characters in out; E_FAIL when a pattern is missing (and,
// by the variant, an end pattern or the value). Blanks and tabs behind the patterns are skipped,
// except where the variant says otherwise; without anything else to end it, a value ends at the
// first white space.
HRESULT CutReplyValue(ReplyCut cut, const char* reply, const char* pattern, const char* pattern2,
                      const char* endPattern, char* out, int outSize);

// Appends "item" (format with a and b in its "%s" slots, or b alone when a is null) to *query
// with '&' between, unless the query is empty or ends in '?'. 0 when the format is refused.
int AppendQueryParam(std::string* query, const char* format, const char* a, const char* b);

}  // namespace generic
