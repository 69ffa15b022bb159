/*
 * Turns a camera's CGI request text into HTTP bytes, exchanges them over a fresh socket for each
 * request, and cuts values out of the reply. HttpTransactAuth is the whole round trip: it sends
 * Basic credentials first, and SendBasicThenDigest repeats the request once if the reply carries a
 * Digest challenge it can answer. The prefix and template helpers prepare the request text before
 * that trip, and the reply cutters work on its result. The one piece of mutable state at file
 * scope is the reply wait, which an exchange reads once when it starts.
 */
#include "framework_a/cgi_request.h"

#include <sys/socket.h>

#include <atomic>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/base64.h"
#include "common/http_digest.h"
#include "common/reply_readers.h"
#include "common/sock_helper.h"
#include "platform/deadline.h"
#include "platform/ini_file.h"
#include "platform/socket_io.h"

namespace generic {
namespace {

std::atomic<unsigned> g_cgiReplyWaitMs{kCgiReplyWaitMs};

void CopyOut(const char* from, size_t n, char* out, int outSize) { CopyReplyValue(from, n, out, outSize); }

const char* MethodWord(int method) {
  switch (method) {
    case kCgiPost: return "POST";
    case kCgiPut: return "PUT";
    default: return "GET";
  }
}

// True when the reply's head is complete, names a Content-Length and the body has that length.
bool ReplyComplete(std::string_view reply) {
  const size_t end = reply.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  // The head keeps the line break of its last header, so each header line in it ends with one. For
  // "HTTP/1.1 200 OK", "Content-Length: 5" and the body "hello", end is 34, the body starts at 38,
  // and the reply counts as complete at 43 bytes.
  const std::string_view head = reply.substr(0, end + 2);
  size_t pos = 0;
  while (pos < head.size()) {
    const size_t eol = head.find("\r\n", pos);
    const std::string_view line = head.substr(pos, eol - pos);
    static constexpr std::string_view kName = "content-length:";
    // The size test comes first because the view has no terminator to stop the comparison; it also
    // passes over a header without a value. Header names are compared without regard to case.
    if (line.size() > kName.size() && strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
      const long long length = platform::LeadingInt64(std::string(line.substr(kName.size())).c_str());
      // The first Content-Length decides. A negative one never completes the reply, so the reader
      // goes on until the connection ends, the buffer is full or the time is up.
      return length >= 0 && reply.size() - (end + 4) >= static_cast<unsigned long long>(length);
    }
    if (eol == std::string_view::npos) break;
    pos = eol + 2;
  }
  return false;
}

}  // namespace

// Zero restores the default wait. An exchange already running keeps the deadline it started with.
void SetCgiReplyWaitForTesting(unsigned ms) { g_cgiReplyWaitMs = ms ? ms : kCgiReplyWaitMs; }

// Success is 200 alone: another 2xx code, such as 204, ends as E_FAIL.
HRESULT HttpStatusToHResult(int status) {
  if (status == 200) return S_OK;
  if (status == 401 || status == 403) return E_ACCESSDENIED;
  if (status == 0) return E_ABORT;
  return E_FAIL;
}

// The result points into request (or at an empty literal for null), so the request text must
// outlive it. "cgi_use_post(#) a.cgi#x=1" gives POST, join '#' and the path "a.cgi#x=1"; without
// the parentheses the join is '?'. A request without a prefix is a GET with join '\0', which means
// it is not split.
const char* ParseCgiMethodPrefix(const char* request, int* method, char* join) {
  int m = kCgiGet;
  char j = '\0';
  const char* path = request ? request : "";
  static constexpr const char* kPost = "cgi_use_post";
  static constexpr const char* kPut = "cgi_use_put";
  const char* word = nullptr;
  if (std::strncmp(path, kPost, std::strlen(kPost)) == 0) {
    m = kCgiPost;
    word = kPost;
  } else if (std::strncmp(path, kPut, std::strlen(kPut)) == 0) {
    m = kCgiPut;
    word = kPut;
  }
  if (word) {
    const char* p = path + std::strlen(word);
    j = '?';
    // Testing p[1] for the terminator before reading p[2] keeps the look-ahead inside the string.
    if (p[0] == '(' && p[1] && p[2] == ')') {
      j = p[1];
      p += 3;
    }
    if (*p) ++p;  // the one character after the word (a blank or a comma)
    while (*p == ' ' || *p == ',') ++p;
    path = p;
  }
  if (method) *method = m;
  if (join) *join = j;
  return path;
}

// The first %s takes the user, the second the password. A template with fewer slots is accepted,
// but a third %s, a "%%" or a '%' at the end gives nullopt, so that a malformed template sends
// nothing.
std::optional<std::string> FormatAuthTemplate(std::string_view tmpl, std::string_view user,
                                              std::string_view password) {
  std::string out;
  int slot = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '%') {
      out.push_back(tmpl[i]);
      continue;
    }
    if (i + 1 >= tmpl.size() || tmpl[i + 1] != 's' || slot >= 2) return std::nullopt;
    out += PercentEncode(slot == 0 ? user : password);
    ++slot;
    ++i;
  }
  return out;
}

// The credentials go in front of the parameters already there: "a.cgi?x=1" with "u=me" becomes
// "a.cgi?u=me&x=1". Empty credentials leave the request as it is.
std::string InsertAuthTemplate(std::string_view request, std::string_view credentials) {
  if (credentials.empty()) return std::string(request);
  const size_t q = request.find('?');
  if (q == std::string_view::npos) return std::string(request) + "&";
  std::string out(request.substr(0, q + 1));
  out += credentials;
  out += "&";
  out += request.substr(q + 1);
  return out;
}

// Only the first %d is replaced; a text without one comes back unchanged, which lets a fixed
// request pass through the same path.
std::string SubstituteNumber(std::string_view tmpl, int number) {
  const size_t at = tmpl.find("%d");
  if (at == std::string_view::npos) return std::string(tmpl);
  std::string out(tmpl.substr(0, at));
  out += std::to_string(number);
  out += tmpl.substr(at + 2);
  return out;
}

// Gives the part of the path that stands in the request line: "a.cgi?x=1" as a POST with join '?'
// gives "a.cgi". The Digest answer is computed over this same text, so both users must keep
// calling this function or the camera would see two different URIs.
std::string RequestLinePath(std::string_view path, int method, char join) {
  if (method == kCgiGet || !join) return std::string(path);
  const size_t j = path.find(join);
  return std::string(j == std::string_view::npos ? path : path.substr(0, j));
}

// The path comes without its leading slash, which is added here. lengthField is written as given,
// directly before the number, so it has to bring its own colon and blank.
std::string BuildCgiHttpRequest(std::string_view host, std::string_view path, std::string_view authorization,
                                int method, char join, std::string_view lengthField) {
  std::string out;
  if (method != kCgiPost && method != kCgiPut) {
    out = "GET /" + std::string(path) + " HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: " + std::string(host) +
          "\r\nConnection: Close\r\nCache-Control: no-cache\r\nAuthorization: " + std::string(authorization) +
          "\r\n\r\n";
    return out;
  }
  std::string_view body;
  const std::string line = RequestLinePath(path, method, join);
  // A shorter line means the join character was found; the extra 1 skips it. "a.cgi?x=1" leaves
  // the body "x=1" with length 3, while a path without the join is sent with an empty body and
  // length 0.
  if (line.size() < path.size()) body = path.substr(line.size() + 1);
  out = std::string(MethodWord(method)) + " /" + line + " HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: " +
        std::string(host) + "\r\n" + std::string(lengthField) + std::to_string(body.size()) +
        "\r\nConnection: Close\r\nCache-Control: no-cache\r\nAuthorization: " + std::string(authorization) +
        "\r\n\r\n" + std::string(body);
  return out;
}

CgiExchange HttpTransact(const char* host, int port, std::string_view path, std::string_view authorization,
                         int method, char join, int replyCap, onvif::SocketSet* sockets, std::string_view lengthField) {
  // Checked before the call below, because building a string_view from a null host is undefined.
  if (!host || !*host) return {};
  return ExchangeCgiRequest(host, port, BuildCgiHttpRequest(host, path, authorization, method, join, lengthField),
                            replyCap, sockets);
}

CgiExchange ExchangeCgiRequest(const char* host, int port, const std::string& bytes, int replyCap,
                               onvif::SocketSet* sockets) {
  CgiExchange result;
  if (!host || !*host || replyCap <= 1 || bytes.size() > kMaxCgiRequest) return result;
  // The deadline starts before the connect, so time spent connecting and sending is taken from the
  // time left for the reply.
  const platform::Deadline deadline = platform::Deadline::After(g_cgiReplyWaitMs.load());
  SOCKET s = SockCreate(1, 0);
  if (s == INVALID_SOCKET) return result;
  // A set that refuses the socket does not hold it, so it is closed here without the Remove that
  // done() performs.
  if (sockets && !sockets->Add(s)) {
    SockClose(&s);
    return result;
  }
  // The socket leaves the set before it is closed. In the other order, a ShutdownAll from another
  // thread could hit a descriptor number the system has already given to a new socket.
  auto done = [&] {
    if (sockets) sockets->Remove(s);
    SockClose(&s);
  };
  if (SockTryConnect(s, host, port) != 1 || SockSend(s, bytes.data(), static_cast<unsigned>(bytes.size())) !=
                                                static_cast<int>(bytes.size())) {
    done();
    return result;
  }
  // Set once the whole request is sent, before any reply byte is read: a camera that then stays
  // silent still counts as answered, with an empty reply.
  result.answered = true;
  // One byte of replyCap is held back, so the reply with a terminator fits a buffer of replyCap
  // bytes.
  const size_t cap = static_cast<size_t>(replyCap - 1);
  result.reply.resize(cap);
  size_t have = 0;
  while (have < cap) {
    const platform::RecvResult r = platform::RecvSome(s, result.reply.data() + have, cap - have, deadline);
    if (!r.Ok()) break;
    have += r.count;
    // A camera that keeps the connection open despite "Connection: Close" has answered in full
    // once its announced body is here; waiting for its close would only run into the deadline.
    if (ReplyComplete(std::string_view(result.reply.data(), have))) break;
  }
  // Whatever arrived before the loop ended is kept, even a cut reply; its unused tail must go
  // before the status is read from it.
  result.reply.resize(have);
  done();
  result.status = HttpStatusOfReply(result.reply);
  return result;
}

std::optional<std::string> DigestAuthorizationFor(std::string_view reply, std::string_view user,
                                                  std::string_view password, int method, std::string_view uriPath,
                                                  std::string_view cnonce) {
  // nullopt from here on means there is nothing to repeat, and the caller keeps the first reply. A
  // 403, or a 401 offering only Basic, ends here.
  if (HttpStatusOfReply(reply) != 401 || reply.find("Digest") == std::string_view::npos) return std::nullopt;
  auto challenge = netdev::ParseDigestChallenge(reply);
  if (!challenge || !challenge->hasRealm || challenge->nonce.empty()) return std::nullopt;
  std::string nonceText(cnonce);
  // A cnonce passed in makes the answer repeatable; an empty one is replaced by a generated value.
  if (nonceText.empty()) nonceText = netdev::GenerateCNonce();
  if (nonceText.empty()) return std::nullopt;
  const std::string uri = "/" + std::string(uriPath);
  netdev::DigestAnswerInput in;
  in.user = user;
  in.password = password;
  in.method = MethodWord(method);
  in.uri = uri;
  // The count stays 1 because an answer is built from a challenge just received and is used for
  // one request.
  in.nonceCount = 1;
  in.cnonce = nonceText;
  std::string value = netdev::BuildDigestAuthorization(in, *challenge);
  if (value.empty()) return std::nullopt;
  return value;
}

// At most two exchanges are made. The second one's result is returned whatever its status, so a
// refused Digest answer is not tried again.
CgiExchange SendBasicThenDigest(const char* user, const char* password, std::string_view path, int method, char join,
                                std::string_view cnonce, const std::function<CgiExchange(std::string_view)>& exchange,
                                bool digest) {
  // Cameras of these families expect Basic credentials from the first request on.
  CgiExchange first = exchange("Basic " + Base64Credentials(user, password));
  if (first.status == 200 || !digest) return first;
  // The answer covers the request line's URI; a POST's body is not part of it.
  auto answer = DigestAuthorizationFor(first.reply, user ? user : "", password ? password : "", method,
                                       RequestLinePath(path, method, join), cnonce);
  if (!answer) return first;
  return exchange(*answer);
}

CgiExchange HttpTransactAuth(const char* host, int port, const char* user, const char* password, std::string_view path,
                             int method, char join, int replyCap, onvif::SocketSet* sockets, std::string_view cnonce,
                             std::string_view lengthField) {
  // Each of the two exchanges opens its own socket and sets its own deadline, so a Digest camera
  // can take up to twice the reply wait.
  return SendBasicThenDigest(user, password, path, method, join, cnonce, [&](std::string_view authorization) {
    return HttpTransact(host, port, path, authorization, method, join, replyCap, sockets, lengthField);
  });
}

// Searches for pattern2 only behind pattern, and returns a pointer into reply. In "a=1 b= 5" the
// patterns "b" and "=" lead to "5". Blanks and tabs are skipped but line breaks are not, so an
// empty value does not slide into the next line.
const char* SkipReplyPatterns(const char* reply, const char* pattern, const char* pattern2) {
  if (!reply || !pattern) return nullptr;
  const char* p = std::strstr(reply, pattern);
  if (!p) return nullptr;
  p += std::strlen(pattern);
  if (pattern2) {
    p = std::strstr(p, pattern2);
    if (!p) return nullptr;
    p += std::strlen(pattern2);
  }
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// A value that is too long is cut, not refused: "12345" into 4 bytes becomes "123". The result is
// terminated whenever there is room for at least one byte.
void CopyReplyValue(const char* from, size_t n, char* out, int outSize) {
  if (!out || outSize <= 0) return;
  n = std::min(n, static_cast<size_t>(outSize - 1));
  std::memcpy(out, from, n);
  out[n] = '\0';
}

namespace {

using Lead = netdev::DelimiterRule::Lead;
using Quote = netdev::DelimiterRule::Quote;

// How the variants of the reply cut differ: the reader's rule, and whether a null pattern fails
// (else it matches at the reply's start).
struct CutRules {
  bool nullPatternFails;
  netdev::DelimiterRule rule;
};

// By ReplyCut, in its order.
constexpr CutRules kCutRules[] = {
    /* generation A */
    {true, {.quote = Quote::kAlways, .emptyAfterCounts = true, .afterMissingFails = true, .trimBeforeAfter = true}},
    /* its property reads */ {false, {.quote = Quote::kWithAfterDrop, .trimBeforeAfter = true}},
    /* second version */ {true, {.quote = Quote::kWithAfter, .trimBeforeAfter = true}},
    /* framework B */ {false, {.trimBeforeAfter = true}},
    /* its 2012 build */ {false, {.lead = Lead::kWhiteWithoutBefore, .wordSkipsWhite = true}},
    /* the older form */
    {false, {.beforeFromKey = true, .lead = Lead::kNone, .wordSkipsWhite = true, .emptyWordFails = true}},
};
// CutReplyValue indexes the table by the enum's value. This catches a missing row but not two rows
// in the wrong order.
static_assert(std::size(kCutRules) == static_cast<size_t>(ReplyCut::kOlderForm) + 1);

}  // namespace

HRESULT CutReplyValue(ReplyCut cut, const char* reply, const char* pattern, const char* pattern2,
                      const char* endPattern, char* out, int outSize) {
  const CutRules& r = kCutRules[static_cast<size_t>(cut)];
  if (!reply || (!pattern && r.nullPatternFails)) return E_FAIL;
  // A null end pattern is passed on as absent, which is distinct from an empty one; null start
  // patterns become empty. On failure out is left untouched.
  const auto value = netdev::DelimitedValue(reply, pattern ? pattern : "", pattern2 ? pattern2 : "",
                                            endPattern ? std::optional<std::string_view>(endPattern) : std::nullopt,
                                            r.rule);
  if (!value) return E_FAIL;
  CopyOut(value->data(), value->size(), out, outSize);
  return S_OK;
}

// When a is null, b moves into the first slot and only one %s is allowed: "n=%s" with b "7" turns
// "a.cgi?x=1" into "a.cgi?x=1&n=7". The item is built apart from the query, so a format that fails
// with 0 leaves the query unchanged.
int AppendQueryParam(std::string* query, const char* format, const char* a, const char* b) {
  if (!query || !format) return 0;
  std::string item;
  const char* args[2] = {a ? a : b, a ? b : nullptr};
  int slot = 0;
  for (const char* f = format; *f; ++f) {
    if (*f != '%') {
      item.push_back(*f);
      continue;
    }
    if (f[1] != 's' || slot >= (a ? 2 : 1)) return 0;
    item += args[slot] ? args[slot] : "";
    ++slot;
    ++f;
  }
  // No '&' is put at the start of an empty query or directly behind the '?'.
  if (!query->empty() && query->back() != '?') query->push_back('&');
  *query += item;
  return 1;
}

}  // namespace generic
