// The CGI requests of framework B's INI-driven classes without the device object: templates filled
// with their one integer, the value cut out of a reply, the property read and write of the
// description file's keys, and the older request form that several vendor layers carry (its own
// request bytes, Digest from the INI drivers' shared code, the image keys of a model section).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework_a/cgi_request.h"
#include "framework_a/number_template.h"
#include "platform/ini_file.h"
#include "platform/win_types.h"

namespace fwb {

// Where a request goes, with which login and in which form. sockets (may be null) lets the owner
// shut exchanges down; cnonce fixes the Digest client nonce (tests), empty for a fresh one.
// earlyForm: the 2012 build's requests (no authorization template whatever the caller passes,
// SplitEarlyMethodPrefix, "Content-Length:%d" without the blank); cut: how a value is cut out of
// a reply (the build's row says which).
struct CgiTarget {
  const char* host = "";
  int port = 80;
  const char* user = "";
  const char* password = "";
  onvif::SocketSet* sockets = nullptr;
  std::string_view cnonce = {};
  bool earlyForm = false;
  generic::ReplyCut cut = generic::ReplyCut::kFrameworkB;
};

// The method prefix without a separator in parentheses: a text that begins with "cgi_use_post"
// is a POST, one that begins with "cgi_use_put" a PUT (when withPut), and the request starts after
// the word, one more character and any blanks and commas; any other text is a GET of itself.
std::string_view SplitEarlyMethodPrefix(std::string_view text, int* method, bool withPut = true);

// The [brand] authorization template (two literal "%s": user and password, each percent-encoded)
// put after the request's first '?'; an empty template leaves the request as it is. nullopt when
// the template is refused.
std::optional<std::string> ApplyAuthTemplate(std::string_view authTemplate, std::string_view request,
                                             const char* user, const char* password);

// The description file's property x of a section: request x.cgi.getproperty (absent or empty:
// E_FAIL, nothing sent), the authorization template, the method prefix, Basic and then one Digest
// answer; a status other than 200 is E_FAIL; the value after the texts of the three name keys.
HRESULT GetCgiProperty(const platform::IniDocument& doc, std::string_view authTemplate, const CgiTarget& target,
                       const std::string& section, const std::string& key, const std::string& nameKey,
                       const std::string& startKey, const std::string& endKey, char* out, int size);
// The same with the name keys key + ".name", ".start_delimiter", ".end_delimiter".
HRESULT GetCgiProperty(const platform::IniDocument& doc, std::string_view authTemplate, const CgiTarget& target,
                       const std::string& section, const std::string& key, char* out, int size);
// x.cgi.setproperty filled with the value (a template with another conversion: E_FAIL, nothing
// sent); the reply (at most size - 1 characters) into reply when given; S_OK on status 200.
HRESULT SetCgiProperty(const platform::IniDocument& doc, std::string_view authTemplate, const CgiTarget& target,
                       const std::string& section, const std::string& key, int value, char* reply, int size);
// The request text itself (no key lookup): template, method prefix, Basic then Digest, the reply
// (at most size - 1 characters) into reply when given. S_OK on status 200.
HRESULT CgiRequest(std::string_view authTemplate, const CgiTarget& target, std::string_view request, char* reply,
                   int size);
// CgiRequest into a 4096-byte reply, then the target's cut.
HRESULT CgiGetValue(std::string_view authTemplate, const CgiTarget& target, std::string_view request,
                    const char* pattern, const char* pattern2, const char* endPattern, char* out, int size);

// ---- the older request form ----
namespace older {

// Reply buffers of the older form.
inline constexpr int kReplySize = 4096;

// The request bytes: GET, or (post) POST of the path's part before its first '?' with the rest as
// the body, "Content-Length:%d" without a blank, exactly that many bytes of body.
std::string BuildRequest(std::string_view host, std::string_view path, std::string_view authorization, bool post);
// One exchange of those bytes; 1 when the status is 200. status and received are written only when
// an answer came (the caller starts from 0).
int HttpTransact(const CgiTarget& target, std::string_view path, std::string_view authorization, bool post,
                 int* status, std::string* reply, int size, unsigned* received);
// A request of those bytes with Basic and, when digest holds, one Digest answer to a 401
// (generic::SendBasicThenDigest): the status of the last exchange (0 without an answer) and its
// reply (at most size - 1 bytes; empty without an answer).
int SendBasicThenDigest(const CgiTarget& target, std::string_view path, bool post, std::string* reply, int size,
                        bool digest = true);
// The method form: 1 GET, 2 POST, any other value PUT ("Content-Length: %d").
int HttpTransactMethod(const CgiTarget& target, std::string_view path, std::string_view authorization,
                       int method, int* status, std::string* reply, int size, unsigned* received);

// The property of a section's key: "cgi_use_post" makes a POST of the text 13 characters on (blanks
// and commas skipped); Basic, then one Digest answer to a 401; E_FAIL unless status 200 and the
// value was found.
HRESULT GetCgiProperty(const platform::IniDocument& doc, const CgiTarget& target, const std::string& section,
                       const std::string& key, const std::string& nameKey, const std::string& startKey,
                       const std::string& endKey, char* out, int size);
// The key filled with the value (another conversion: E_FAIL, nothing sent), then as above; S_OK on
// status 200.
HRESULT SetCgiProperty(const platform::IniDocument& doc, const CgiTarget& target, const std::string& section,
                       const std::string& key, int value);
// The path's request (prefix recognised) with the whole reply (at most size - 1 characters) copied
// out; CgiSet without the copy. S_OK on status 200.
HRESULT CgiGet(const CgiTarget& target, std::string_view path, char* reply, int size);
HRESULT CgiSet(const CgiTarget& target, std::string_view path);

// Image adjustment from a model section's keys: property 0 brightness, 1 contrast, 2 hue,
// 3 saturation. Range: "<x>.range" as min,max,step (0, 100, 1 for missing parts), "<x>.default"
// (50); E_INVALIDARG outside 0-3. Read and write: the getproperty and setproperty keys; E_FAIL
// outside 0-3.
HRESULT GetVideoProcRange(const platform::IniDocument& doc, const std::string& section, LONG property, LONG* min,
                          LONG* max, LONG* step, LONG* def);
HRESULT GetVideoProcAmp(const platform::IniDocument& doc, const CgiTarget& target, const std::string& section,
                        LONG property, LONG* value);
HRESULT SetVideoProcAmp(const platform::IniDocument& doc, const CgiTarget& target, const std::string& section,
                        LONG property, LONG value);

}  // namespace older
}  // namespace fwb
