/*
 * Sends CGI requests to a camera and cuts single values out of its replies, with the request texts
 * taken from a sectioned description document or straight from the caller. A text passes through
 * fixed stages: a number is filled in where needed, the credentials are inserted, the method
 * prefix is split off, and the request goes out with Basic and, if asked for, Digest. The
 * functions in the older namespace skip the credential template and know no PUT prefix, but share
 * the lookup and prefix helpers. Nothing is kept between calls; login, host and reply rules travel
 * in CgiTarget.
 */
#include "framework_b/cgi_request.h"

#include <cstring>


namespace fwb {
namespace {

void CopyOut(const char* from, size_t n, char* out, int size) { generic::CopyReplyValue(from, n, out, size); }

// A missing key reads as an empty text, so callers of this helper can't tell the two apart; the
// setters ask the document directly because they need to.
std::string KeyValue(const platform::IniDocument& doc, const std::string& section, const std::string& key) {
  return doc.Get(section, key).value_or("");
}

// The description file's request texts are read into 1024 characters.
std::string RequestText(const platform::IniDocument& doc, const std::string& section, const std::string& key) {
  // The last of the 1024 places belongs to the terminator, so a longer text is cut to 1023
  // characters without an error.
  return KeyValue(doc, section, key).substr(0, 1023);
}

// Basic with the login, then once more with the Digest answer when the first reply asks for one.
generic::CgiExchange Transact(const CgiTarget& target, std::string_view text) {
  // The early form knows one way to join parameters, '?', and its own prefix words; otherwise the
  // parser of the newer form picks both method and join character from the text.
  int method = generic::kCgiGet;
  char join = '\0';
  std::string path;
  if (target.earlyForm) {
    path = SplitEarlyMethodPrefix(text, &method);
    join = '?';
  } else {
    // The parser takes a C string, and a string_view need not end in a zero, hence the copy.
    const std::string copy(text);
    path = generic::ParseCgiMethodPrefix(copy.c_str(), &method, &join);
  }
  return generic::HttpTransactAuth(target.host, target.port, target.user, target.password, path, method, join,
                                   generic::kCgiReplySize, target.sockets, target.cnonce,
                                   target.earlyForm ? "Content-Length:" : "Content-Length: ");
}

// An empty template makes ApplyAuthTemplate hand the request back unchanged, so early-form targets
// never get credentials written into the request text.
std::string_view TemplateOf(const CgiTarget& target, std::string_view authTemplate) {
  return target.earlyForm ? std::string_view{} : authTemplate;
}

HRESULT Extract(const CgiTarget& target, const char* reply, const char* pattern, const char* pattern2,
                const char* endPattern, char* out, int size) {
  return generic::CutReplyValue(target.cut, reply, pattern, pattern2, endPattern, out, size);
}

}  // namespace

// Returns a view into the given text, so that text has to outlive the result. The prefix words are
// matched in lower case only. Without withPut, a text starting with cgi_use_put is a GET whose
// path still contains that word.
std::string_view SplitEarlyMethodPrefix(std::string_view text, int* method, bool withPut) {
  static constexpr std::string_view kPost = "cgi_use_post", kPut = "cgi_use_put";
  int m = generic::kCgiGet;
  size_t word = 0;
  if (text.starts_with(kPost)) {
    m = generic::kCgiPost;
    word = kPost.size();
  } else if (withPut && text.starts_with(kPut)) {
    m = generic::kCgiPut;
    word = kPut.size();
  }
  if (method) *method = m;
  if (!word) return text;
  // One character after the word is dropped whatever it is, then any blanks and commas:
  // "cgi_use_post, a.cgi" loses 13 characters and then the blank, leaving "a.cgi". The min covers
  // a text that is just the word, where removing one more than its size would be undefined.
  text.remove_prefix(std::min(text.size(), word + 1));
  while (!text.empty() && (text.front() == ' ' || text.front() == ',')) text.remove_prefix(1);
  return text;
}

// No value means that the template couldn't be filled in; the callers then fail without sending
// anything. A null user or password counts as empty.
std::optional<std::string> ApplyAuthTemplate(std::string_view authTemplate, std::string_view request,
                                             const char* user, const char* password) {
  if (authTemplate.empty()) return std::string(request);
  auto credentials = generic::FormatAuthTemplate(authTemplate, user ? user : "", password ? password : "");
  if (!credentials) return std::nullopt;
  return generic::InsertAuthTemplate(request, *credentials);
}

// Nothing is sent if the request text is missing or empty. The name and delimiter keys may be
// missing too, and are then passed on as empty patterns. On failure before the cut, out isn't
// touched.
HRESULT GetCgiProperty(const platform::IniDocument& doc, std::string_view authTemplate, const CgiTarget& target,
                       const std::string& section, const std::string& key, const std::string& nameKey,
                       const std::string& startKey, const std::string& endKey, char* out, int size) {
  const std::string request = RequestText(doc, section, key);
  if (request.empty()) return E_FAIL;
  auto text = ApplyAuthTemplate(TemplateOf(target, authTemplate), request, target.user, target.password);
  if (!text) return E_FAIL;
  const generic::CgiExchange ex = Transact(target, *text);
  if (ex.status != 200) return E_FAIL;
  // The temporary strings behind these c_str() pointers live until the end of the full expression,
  // so they are valid for the whole call but must not be kept beyond it.
  return Extract(target, ex.reply.c_str(), KeyValue(doc, section, nameKey).c_str(),
                 KeyValue(doc, section, startKey).c_str(), KeyValue(doc, section, endKey).c_str(), out, size);
}

// Derives the three cutting keys from the request key: for a key "x" they are "x.name",
// "x.start_delimiter" and "x.end_delimiter" in the same section.
HRESULT GetCgiProperty(const platform::IniDocument& doc, std::string_view authTemplate, const CgiTarget& target,
                       const std::string& section, const std::string& key, char* out, int size) {
  return GetCgiProperty(doc, authTemplate, target, section, key, key + ".name", key + ".start_delimiter",
                        key + ".end_delimiter", out, size);
}

HRESULT SetCgiProperty(const platform::IniDocument& doc, std::string_view authTemplate, const CgiTarget& target,
                       const std::string& section, const std::string& key, int value, char* reply, int size) {
  // Read directly, so only a missing key fails here; a key that is present but empty goes on to
  // the number formatter.
  auto request = doc.Get(section, key);
  if (!request) return E_FAIL;
  // The value goes in before the credentials: their percent-encoding is not a conversion.
  auto filled = generic::FormatNumberTemplate(request->substr(0, 1023), value);
  if (!filled) return E_FAIL;
  auto text = ApplyAuthTemplate(TemplateOf(target, authTemplate), *filled, target.user, target.password);
  if (!text) return E_FAIL;
  const generic::CgiExchange ex = Transact(target, *text);
  // The reply is copied before the status is judged, so a caller that gets E_FAIL for a status
  // such as 404 can still read what the camera answered.
  if (reply) CopyOut(ex.reply.data(), ex.reply.size(), reply, size);
  return ex.status == 200 ? S_OK : E_FAIL;
}

// Sends a text the caller has ready: no lookup, no number and no cut at 1023 characters. As in
// SetCgiProperty, the reply is handed over whatever the status is.
HRESULT CgiRequest(std::string_view authTemplate, const CgiTarget& target, std::string_view request, char* reply,
                   int size) {
  auto text = ApplyAuthTemplate(TemplateOf(target, authTemplate), request, target.user, target.password);
  if (!text) return E_FAIL;
  const generic::CgiExchange ex = Transact(target, *text);
  if (reply) CopyOut(ex.reply.data(), ex.reply.size(), reply, size);
  return ex.status == 200 ? S_OK : E_FAIL;
}

HRESULT CgiGetValue(std::string_view authTemplate, const CgiTarget& target, std::string_view request,
                    const char* pattern, const char* pattern2, const char* endPattern, char* out, int size) {
  // The buffer is filled with zeros to its full size, so the reply is passed on through c_str(),
  // which ends at the first zero; using the string's size would include the padding.
  std::string reply(generic::kCgiReplySize, '\0');
  if (FAILED(CgiRequest(authTemplate, target, request, reply.data(), generic::kCgiReplySize))) return E_FAIL;
  return Extract(target, reply.c_str(), pattern, pattern2, endPattern, out, size);
}

// ---- the older request form ----
namespace older {
namespace {

// The request path of a text and whether it is a POST ("cgi_use_put" means nothing here).
std::string_view SplitPostPrefix(std::string_view text, bool* post) {
  int method = generic::kCgiGet;
  text = SplitEarlyMethodPrefix(text, &method, false);
  *post = method == generic::kCgiPost;
  return text;
}

// Turns an exchange into the 1 or 0 of the older calls. Without an answer the outputs keep their
// old values. Otherwise status is set even when the result is 0, and received counts the whole
// reply though the text is cut: with size 10, a reply of 25 characters gives received 25 and 9
// characters of text.
int Finish(const generic::CgiExchange& ex, int* status, std::string* reply, int size, unsigned* received) {
  if (!ex.answered) return 0;
  if (status) *status = ex.status;
  if (received) *received = static_cast<unsigned>(ex.reply.size());
  if (reply) *reply = ex.reply.substr(0, size > 0 ? static_cast<size_t>(size - 1) : 0);
  return ex.status == 200 ? 1 : 0;
}

// The index is the property number, so the order is part of the interface, and callers have to
// check for 0 to 3 before using it.
const char* const kImageWords[4] = {"brightness", "contrast", "hue", "saturation"};

}  // namespace

std::string BuildRequest(std::string_view host, std::string_view path, std::string_view authorization, bool post) {
  return generic::BuildCgiHttpRequest(host, path, authorization, post ? generic::kCgiPost : generic::kCgiGet, '?',
                                      "Content-Length:");
}

// Makes a single exchange with the authorization it is given; there is no second try with Digest
// here. A null or empty host returns 0 before anything is sent.
int HttpTransact(const CgiTarget& target, std::string_view path, std::string_view authorization, bool post,
                 int* status, std::string* reply, int size, unsigned* received) {
  if (!target.host || !*target.host) return 0;
  const generic::CgiExchange ex = generic::ExchangeCgiRequest(
      target.host, target.port, BuildRequest(target.host, path, authorization, post), size, target.sockets);
  return Finish(ex, status, reply, size, received);
}

// Returns the HTTP status itself and not the 1 or 0 of HttpTransact, so callers compare it with
// 200. The reply is handed over for other statuses too.
int SendBasicThenDigest(const CgiTarget& target, std::string_view path, bool post, std::string* reply, int size,
                        bool digest) {
  const generic::CgiExchange ex = generic::SendBasicThenDigest(
      target.user, target.password, path, post ? generic::kCgiPost : generic::kCgiGet, '?', target.cnonce,
      [&](std::string_view authorization) {
        // Called with the authorization to use for that attempt, so the request is built anew each
        // time. A missing host yields an empty exchange instead of a connection.
        if (!target.host || !*target.host) return generic::CgiExchange{};
        return generic::ExchangeCgiRequest(target.host, target.port, BuildRequest(target.host, path, authorization, post),
                                           size, target.sockets);
      },
      digest);
  if (reply) *reply = ex.reply;
  return ex.status;
}

int HttpTransactMethod(const CgiTarget& target, std::string_view path, std::string_view authorization, int method,
                       int* status, std::string* reply, int size, unsigned* received) {
  // Whatever is neither GET nor POST is sent as PUT, so an unknown method number isn't refused.
  const int m = method == generic::kCgiGet || method == generic::kCgiPost ? method : generic::kCgiPut;
  const generic::CgiExchange ex =
      generic::HttpTransact(target.host, target.port, path, authorization, m, '?', size, target.sockets);
  return Finish(ex, status, reply, size, received);
}

HRESULT GetCgiProperty(const platform::IniDocument& doc, const CgiTarget& target, const std::string& section,
                       const std::string& key, const std::string& nameKey, const std::string& startKey,
                       const std::string& endKey, char* out, int size) {
  const std::string text = RequestText(doc, section, key);
  if (text.empty()) return E_FAIL;
  bool post = false;
  // path is a view into text, so text has to stay alive and unchanged until the request has been
  // sent.
  const std::string_view path = SplitPostPrefix(text, &post);
  std::string reply;
  if (SendBasicThenDigest(target, path, post, &reply, kReplySize) != 200) return E_FAIL;
  // The cutting rule is fixed to the older form here; target.cut has no influence on this path.
  return generic::CutReplyValue(
      generic::ReplyCut::kOlderForm, reply.c_str(), KeyValue(doc, section, nameKey).c_str(),
      KeyValue(doc, section, startKey).c_str(), KeyValue(doc, section, endKey).c_str(), out, size);
}

HRESULT SetCgiProperty(const platform::IniDocument& doc, const CgiTarget& target, const std::string& section,
                       const std::string& key, int value) {
  auto tmpl = doc.Get(section, key);
  if (!tmpl) return E_FAIL;
  // The number goes in while the method prefix is still in front; the split afterwards works on
  // the finished text.
  auto text = generic::FormatNumberTemplate(tmpl->substr(0, 1023), value);
  if (!text) return E_FAIL;
  bool post = false;
  const std::string_view path = SplitPostPrefix(*text, &post);
  std::string reply;
  return SendBasicThenDigest(target, path, post, &reply, kReplySize) == 200 ? S_OK : E_FAIL;
}

// The exchange always reads up to kReplySize, and size limits just the copy handed out. If the
// status isn't 200, the caller's buffer isn't touched.
HRESULT CgiGet(const CgiTarget& target, std::string_view path, char* reply, int size) {
  bool post = false;
  const std::string_view request = SplitPostPrefix(path, &post);
  std::string text;
  if (SendBasicThenDigest(target, request, post, &text, kReplySize) != 200) return E_FAIL;
  CopyOut(text.data(), text.size(), reply, size);
  return S_OK;
}

// Sends the request for its effect alone. The null buffer and size 0 go through CgiGet down to
// CopyOut, so that copy has to accept the pair.
HRESULT CgiSet(const CgiTarget& target, std::string_view path) { return CgiGet(target, path, nullptr, 0); }

// Answers from the description document alone, without asking the camera. A property outside 0 to
// 3 gives E_INVALIDARG here, but E_FAIL in the two calls below.
HRESULT GetVideoProcRange(const platform::IniDocument& doc, const std::string& section, LONG property, LONG* min,
                          LONG* max, LONG* step, LONG* def) {
  if (property < 0 || property > 3) return E_INVALIDARG;
  // Minimum, maximum, step and default, in that order; whatever the document leaves out keeps
  // these values.
  LONG values[4] = {0, 100, 1, 50};
  const std::string word = kImageWords[property];
  const std::string range = RequestText(doc, section, word + ".range");
  size_t pos = 0;
  // An item that is missing or blank keeps its preset: "0,,5" gives minimum 0, maximum 100 and
  // step 5. After a trailing comma pos equals the size, which substr still accepts and answers
  // with an empty item. Items after the third are ignored.
  for (int i = 0; i < 3 && pos <= range.size(); ++i) {
    const size_t comma = range.find(',', pos);
    const std::string item = range.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (item.find_first_not_of(" \t") != std::string::npos) values[i] = platform::LeadingInt(item.c_str());
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  // The default has a key of its own and isn't derived from the range: with a range of "0,255" and
  // no default key it stays 50.
  if (auto d = doc.Get(section, word + ".default")) values[3] = platform::LeadingInt(d->c_str());
  if (min) *min = values[0];
  if (max) *max = values[1];
  if (step) *step = values[2];
  if (def) *def = values[3];
  return S_OK;
}

HRESULT GetVideoProcAmp(const platform::IniDocument& doc, const CgiTarget& target, const std::string& section,
                        LONG property, LONG* value) {
  if (property < 0 || property > 3) return E_FAIL;
  const std::string key = std::string(kImageWords[property]) + ".cgi.getproperty";
  char text[1024] = {};
  const HRESULT hr = GetCgiProperty(doc, target, section, key, key + ".name", key + ".start_delimiter",
                                    key + ".end_delimiter", text, sizeof text);
  // The value is written only on success, so a failed call leaves the caller's number as it was.
  if (SUCCEEDED(hr) && value) *value = platform::LeadingInt(text);
  return hr;
}

// The property number selects the key, so 1 uses "contrast.cgi.setproperty". A section without
// that key gives E_FAIL and nothing is sent.
HRESULT SetVideoProcAmp(const platform::IniDocument& doc, const CgiTarget& target, const std::string& section,
                        LONG property, LONG value) {
  if (property < 0 || property > 3) return E_FAIL;
  return SetCgiProperty(doc, target, section, std::string(kImageWords[property]) + ".cgi.setproperty",
                        static_cast<int>(value));
}

}  // namespace older
}  // namespace fwb
