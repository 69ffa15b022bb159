// CGenericCamDevice's CGI requests: the description file's request texts with the authorization
// template, one exchange each (Basic, then Digest once), and the property convention.
#include <cstring>

#include "framework_a/generic_device.h"
#include "platform/ini_file.h"

// An empty template leaves the request as it is. nullopt means the template could not be filled,
// and the callers turn that into E_FAIL without contacting the camera.
std::optional<std::string> CGenericCamDevice::WithAuthTemplate(const std::string& request, const char* user,
                                                                const char* password) const {
  if (m_szAuthTemplate.empty()) return request;
  auto credentials = generic::FormatAuthTemplate(m_szAuthTemplate, user ? user : "", password ? password : "");
  if (!credentials) return std::nullopt;
  return generic::InsertAuthTemplate(request, *credentials);
}

HRESULT CGenericCamDevice::GetCgiProperty(const char* host, int port, const char* user, const char* password,
                                          const std::string& section, const std::string& key, std::string* out) {
  // One load serves the request and the three lookups after the exchange, so a file changed during
  // the request cannot mix two versions of an entry.
  const platform::IniDocument doc = platform::IniFile::Load(m_szIniPath);
  auto request = doc.Get(section, key);
  // A key absent from the description file is reported as E_NOINTERFACE before any traffic, which
  // tells an unsupported property from a failed request.
  if (!request) return E_NOINTERFACE;
  // The limit of 1023 characters applies to the file's text alone; the credentials are added
  // afterwards and are not cut by it.
  auto text = WithAuthTemplate(request->substr(0, 1023), user, password);
  if (!text) return E_FAIL;
  int method = generic::kCgiGet;
  char join = '\0';
  // path points into text, so text must stay alive and unchanged until the exchange is over.
  const char* path = generic::ParseCgiMethodPrefix(text->c_str(), &method, &join);
  const generic::CgiExchange ex = generic::HttpTransactAuth(host, port, user, password, path, method, join,
                                                            generic::kCgiReplySize, &m_cgiSockets);
  const HRESULT hr = generic::HttpStatusToHResult(ex.status);
  if (FAILED(hr)) return hr;
  // For key "k" the reply is described by "k.name", "k.start_delimiter" and "k.end_delimiter". A
  // missing entry reaches the cut as an empty pattern, not as null.
  const std::string name = doc.Get(section, key + ".name").value_or("");
  const std::string start = doc.Get(section, key + ".start_delimiter").value_or("");
  const std::string end = doc.Get(section, key + ".end_delimiter").value_or("");
  char value[1024] = {};
  const HRESULT found = generic::CutReplyValue(generic::ReplyCut::kCgiProperty, ex.reply.c_str(),
                                               name.c_str(), start.c_str(), end.c_str(), value, sizeof value);
  if (FAILED(found)) return found;
  // Written only after the request and the cut have both succeeded; on any failure the caller's
  // string keeps its old content.
  if (out) *out = value;
  return S_OK;
}

HRESULT CGenericCamDevice::SetCgiProperty(const char* host, int port, const char* user, const char* password,
                                          const std::string& section, const std::string& key, int value,
                                          std::string* out) {
  auto request = FindIniString(section, key);
  if (!request) return E_NOINTERFACE;
  auto text = WithAuthTemplate(request->substr(0, 1023), user, password);
  if (!text) return E_FAIL;
  // "set.cgi?v=%d" with 5 becomes "set.cgi?v=5". The number goes in before the prefix is parsed,
  // because the path taken below points into this finished text.
  const std::string formatted = generic::SubstituteNumber(*text, value);
  int method = generic::kCgiGet;
  char join = '\0';
  const char* path = generic::ParseCgiMethodPrefix(formatted.c_str(), &method, &join);
  const generic::CgiExchange ex = generic::HttpTransactAuth(host, port, user, password, path, method, join,
                                                            generic::kCgiReplySize, &m_cgiSockets);
  // The reply is handed over before the status is judged, so the caller also gets the text of a
  // refusal, unlike in GetCgiProperty.
  if (out) *out = ex.reply;
  return generic::HttpStatusToHResult(ex.status);
}

HRESULT CGenericCamDevice::CgiRequest(const char* host, int port, const char* user, const char* password,
                                      const std::string& request, std::string* reply, int replySize) {
  const bool query = request.find('?') != std::string::npos;
  // With authTemplateNeedsQuery set, a request without '?' is sent without the template. The login
  // still travels in the Authorization header, which HttpTransactAuth adds in either case.
  auto text = m_build.authTemplateNeedsQuery && !query ? std::optional<std::string>(request)
                                                       : WithAuthTemplate(request, user, password);
  if (!text) return E_FAIL;
  int method = generic::kCgiGet;
  char join = '\0';
  const char* path = generic::ParseCgiMethodPrefix(text->c_str(), &method, &join);
  generic::CgiExchange ex =
      generic::HttpTransactAuth(host, port, user, password, path, method, join, replySize, &m_cgiSockets);
  // Moving the reply out leaves ex.status intact for the line below. The caller receives the reply
  // on failure too.
  if (reply) *reply = std::move(ex.reply);
  return generic::HttpStatusToHResult(ex.status);
}

HRESULT CGenericCamDevice::CgiGetValue(const char* host, int port, const char* user, const char* password,
                                       const std::string& request, const char* pattern, const char* pattern2,
                                       const char* endPattern, std::string* out) {
  std::string reply;
  const HRESULT hr = CgiRequest(host, port, user, password, request, &reply);
  if (FAILED(hr)) return hr;
  char value[1024] = {};
  // The build chooses how the value is cut here, while GetCgiProperty uses one fixed variant. The
  // buffer limits the value to 1023 characters, and a longer one is shortened yet still reported
  // as found.
  const HRESULT found = generic::CutReplyValue(m_build.replyCut, reply.c_str(), pattern, pattern2, endPattern,
                                               value, sizeof value);
  if (SUCCEEDED(found) && out) *out = value;
  return found;
}
