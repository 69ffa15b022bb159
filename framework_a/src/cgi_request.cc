#include "framework_a/cgi_request.h"

#include <sys/socket.h>

#include <atomic>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/base64.h"
#include "common/http_digest.h"
#include "common/sock_helper.h"
#include "platform/deadline.h"
#include "platform/ini_file.h"
#include "platform/socket_io.h"

namespace generic {
namespace {

std::atomic<unsigned> g_cgiReplyWaitMs{kCgiReplyWaitMs};

bool IsWhite(char c) { return IsReplyWhiteSpace(c); }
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
  const std::string_view head = reply.substr(0, end + 2);
  size_t pos = 0;
  while (pos < head.size()) {
    const size_t eol = head.find("\r\n", pos);
    const std::string_view line = head.substr(pos, eol - pos);
    static constexpr std::string_view kName = "content-length:";
    if (line.size() > kName.size() && strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
      const long long length = platform::LeadingInt64(std::string(line.substr(kName.size())).c_str());
      return length >= 0 && reply.size() - (end + 4) >= static_cast<unsigned long long>(length);
    }
    if (eol == std::string_view::npos) break;
    pos = eol + 2;
  }
  return false;
}

}  // namespace

void SetCgiReplyWaitForTesting(unsigned ms) { g_cgiReplyWaitMs = ms ? ms : kCgiReplyWaitMs; }

HRESULT HttpStatusToHResult(int status) {
  if (status == 200) return S_OK;
  if (status == 401 || status == 403) return E_ACCESSDENIED;
  if (status == 0) return E_ABORT;
  return E_FAIL;
}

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

std::string SubstituteNumber(std::string_view tmpl, int number) {
  const size_t at = tmpl.find("%d");
  if (at == std::string_view::npos) return std::string(tmpl);
  std::string out(tmpl.substr(0, at));
  out += std::to_string(number);
  out += tmpl.substr(at + 2);
  return out;
}

std::string RequestLinePath(std::string_view path, int method, char join) {
  if (method == kCgiGet || !join) return std::string(path);
  const size_t j = path.find(join);
  return std::string(j == std::string_view::npos ? path : path.substr(0, j));
}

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
  if (line.size() < path.size()) body = path.substr(line.size() + 1);
  out = std::string(MethodWord(method)) + " /" + line + " HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: " +
        std::string(host) + "\r\n" + std::string(lengthField) + std::to_string(body.size()) +
        "\r\nConnection: Close\r\nCache-Control: no-cache\r\nAuthorization: " + std::string(authorization) +
        "\r\n\r\n" + std::string(body);
  return out;
}

CgiExchange HttpTransact(const char* host, int port, std::string_view path, std::string_view authorization,
                         int method, char join, int replyCap, onvif::SocketSet* sockets, std::string_view lengthField) {
  if (!host || !*host) return {};
  return ExchangeCgiRequest(host, port, BuildCgiHttpRequest(host, path, authorization, method, join, lengthField),
                            replyCap, sockets);
}

CgiExchange ExchangeCgiRequest(const char* host, int port, const std::string& bytes, int replyCap,
                               onvif::SocketSet* sockets) {
  CgiExchange result;
  if (!host || !*host || replyCap <= 1 || bytes.size() > kMaxCgiRequest) return result;
  const platform::Deadline deadline = platform::Deadline::After(g_cgiReplyWaitMs.load());
  SOCKET s = SockCreate(1, 0);
  if (s == INVALID_SOCKET) return result;
  if (sockets && !sockets->Add(s)) {
    SockClose(&s);
    return result;
  }
  auto done = [&] {
    if (sockets) sockets->Remove(s);
    SockClose(&s);
  };
  if (SockTryConnect(s, host, port) != 1 || SockSend(s, bytes.data(), static_cast<unsigned>(bytes.size())) !=
                                                static_cast<int>(bytes.size())) {
    done();
    return result;
  }
  result.answered = true;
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
  result.reply.resize(have);
  done();
  result.status = HttpStatusOfReply(result.reply);
  return result;
}

std::optional<std::string> DigestAuthorizationFor(std::string_view reply, std::string_view user,
                                                  std::string_view password, int method, std::string_view uriPath,
                                                  std::string_view cnonce) {
  if (HttpStatusOfReply(reply) != 401 || reply.find("Digest") == std::string_view::npos) return std::nullopt;
  auto challenge = netdev::ParseDigestChallenge(reply);
  if (!challenge || !challenge->hasRealm || challenge->nonce.empty()) return std::nullopt;
  std::string nonceText(cnonce);
  if (nonceText.empty()) nonceText = netdev::GenerateCNonce();
  if (nonceText.empty()) return std::nullopt;
  const std::string uri = "/" + std::string(uriPath);
  netdev::DigestAnswerInput in;
  in.user = user;
  in.password = password;
  in.method = MethodWord(method);
  in.uri = uri;
  in.nonceCount = 1;
  in.cnonce = nonceText;
  std::string value = netdev::BuildDigestAuthorization(in, *challenge);
  if (value.empty()) return std::nullopt;
  return value;
}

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
  return SendBasicThenDigest(user, password, path, method, join, cnonce, [&](std::string_view authorization) {
    return HttpTransact(host, port, path, authorization, method, join, replyCap, sockets, lengthField);
  });
}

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

void CopyReplyValue(const char* from, size_t n, char* out, int outSize) {
  if (!out || outSize <= 0) return;
  n = std::min(n, static_cast<size_t>(outSize - 1));
  std::memcpy(out, from, n);
  out[n] = '\0';
}

namespace {

// How the variants of the reply cut differ; every one ends a value at the first white space when
// nothing else ends it.
enum class Lead { kBlanks, kWhiteWithoutSecond, kNone };  // what is skipped behind the patterns
enum class Quote {
  kLiteral,     // a quote is part of the value
  kAlways,      // a leading quote runs the value to the closing one, or to the reply's end
  kWithEnd,     // only with an end pattern; no closing quote: the first word, quote included
  kWithEndCut,  // only with an end pattern; no closing quote: the first word behind the quote
};
struct CutRules {
  bool nullPatternFails;  // else a null pattern matches at the reply's start
  bool secondFromFirst;   // pattern2 is looked for from where pattern begins, not behind it
  Lead lead;
  Quote quote;
  bool emptyEndCounts;   // an empty end pattern is one (it matches at once)
  bool endMissingFails;  // an end pattern that is not found fails the cut (else the first word)
  bool trimBeforeEnd;    // white space in front of the end pattern is dropped
  bool wordSkipsWhite;   // the first word is looked for behind any white space
  bool emptyWordFails;
};

// By ReplyCut, in its order.
constexpr CutRules kCutRules[] = {
    /* generation A */ {true, false, Lead::kBlanks, Quote::kAlways, true, true, true, false, false},
    /* its property reads */
    {false, false, Lead::kBlanks, Quote::kWithEndCut, false, false, true, false, false},
    /* second version */ {true, false, Lead::kBlanks, Quote::kWithEnd, false, false, true, false, false},
    /* framework B */ {false, false, Lead::kBlanks, Quote::kLiteral, false, false, true, false, false},
    /* its 2012 build */
    {false, false, Lead::kWhiteWithoutSecond, Quote::kLiteral, false, false, false, true, false},
    /* the older form */ {false, true, Lead::kNone, Quote::kLiteral, false, false, false, true, true},
};
static_assert(std::size(kCutRules) == static_cast<size_t>(ReplyCut::kOlderForm) + 1);

}  // namespace

HRESULT CutReplyValue(ReplyCut cut, const char* reply, const char* pattern, const char* pattern2,
                      const char* endPattern, char* out, int outSize) {
  const CutRules& r = kCutRules[static_cast<size_t>(cut)];
  if (!reply || (!pattern && r.nullPatternFails)) return E_FAIL;
  const char* first = std::strstr(reply, pattern ? pattern : "");
  if (!first) return E_FAIL;
  const char* p = r.secondFromFirst ? first : first + std::strlen(pattern ? pattern : "");
  const bool second = pattern2 && (*pattern2 || r.secondFromFirst);
  if (second) {
    p = std::strstr(p, pattern2);
    if (!p) return E_FAIL;
    p += std::strlen(pattern2);
  }
  if (r.lead == Lead::kBlanks || (r.lead == Lead::kWhiteWithoutSecond && !second))
    while (r.lead == Lead::kBlanks ? (*p == ' ' || *p == '\t') : IsWhite(*p)) ++p;
  const bool hasEnd = endPattern && (*endPattern || r.emptyEndCounts);
  const bool quoted = *p == '"' && (r.quote == Quote::kAlways || (hasEnd && r.quote != Quote::kLiteral));
  if (quoted) {
    const char* close = std::strchr(p + 1, '"');
    if (close || r.quote == Quote::kAlways) {
      CopyOut(p + 1, close ? static_cast<size_t>(close - p - 1) : std::strlen(p + 1), out, outSize);
      return S_OK;
    }
    if (r.quote == Quote::kWithEndCut) ++p;
  } else if (hasEnd) {
    if (const char* end = std::strstr(p, endPattern)) {
      if (r.trimBeforeEnd)
        while (end > p && IsWhite(end[-1])) --end;
      CopyOut(p, static_cast<size_t>(end - p), out, outSize);
      return S_OK;
    }
    if (r.endMissingFails) return E_FAIL;
  }
  if (r.wordSkipsWhite)
    while (IsWhite(*p)) ++p;
  const char* end = p;
  while (*end && !IsWhite(*end)) ++end;
  if (end == p && r.emptyWordFails) return E_FAIL;
  CopyOut(p, static_cast<size_t>(end - p), out, outSize);
  return S_OK;
}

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
  if (!query->empty() && query->back() != '?') query->push_back('&');
  *query += item;
  return 1;
}

}  // namespace generic
