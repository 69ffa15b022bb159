// What the RTSP drivers share about finding and naming their cameras, as pure functions: the rule
// that turns one UPnP finding into a searched device, the reader of a presentation URL, and the
// one CGI exchange their identification, image and digital-I/O requests go through.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/socket_set.h"

namespace rtsp_cgi {

// Which property of a UPnP finding names the model.
enum class UpnpModelField { kModelName, kModelNumber };

// A driver's UPnP search. No maker word: the driver has no UPnP search (E_NOTIMPL).
struct UpnpSearchRule {
  const char* makerWord = nullptr;
  // Maker word and manufacturer text compared with both lower-cased; else as written.
  bool caseInsensitive = false;
  UpnpModelField modelField = UpnpModelField::kModelName;
  // The searched device's text is "<entryPrefix> - <model>".
  const char* entryPrefix = "";
  // A model listed under this section of the host's model list is left to another driver and not
  // added (nullptr: none).
  const char* hiddenSection = nullptr;
};

// Where a presentation URL points: the host after "http://" up to the next ":" or "/" or the end,
// and the port after that ":" (80 without one, or when no number in 1..65535 follows). Matched in
// lower case. nullopt without "http://" or with an empty host.
struct UrlHost {
  std::string host;
  int port = 80;
};
std::optional<UrlHost> ReadPresentationUrl(std::string_view url);

// One UPnP finding as the record getters gave it; nullopt where the getter failed.
struct UpnpFinding {
  std::optional<std::string> manufacturer, model, presentationUrl;
};
struct UpnpEntry {
  std::string text, host;
  int port = 80;
};
// The searched device a finding makes under the rule: nullopt when a property could not be read,
// the manufacturer does not hold the maker word, or the URL names no host. The model is cut to 31
// characters, the host to 63 and the text to 63 (the fields the host reads them into).
std::optional<UpnpEntry> UpnpSearchEntry(const UpnpSearchRule& rule, const UpnpFinding& finding);

// Where a CGI request goes.
struct CgiTarget {
  std::string address;
  int port = 80;
  std::string user, password;
};
struct CgiAnswer {
  bool sent = false;  // connected and the whole request sent
  int status = 0;     // of the status line; 0 when none came
  std::string reply;  // at most replySize - 1 bytes
  // The cameras' test of success: " 200 " anywhere in the reply.
  bool Ok() const { return reply.find(" 200 ") != std::string::npos; }
};
// request (request line and headers, without the empty line) on a connection of its own, with
// the Basic authorization line of the target's login, the reply read for at most waitMs in all.
// The connection joins sockets while it is open, so its owner can cut it from any thread.
CgiAnswer CgiGet(const CgiTarget& target, std::string_view request, size_t replySize, int waitMs,
                 platform::SocketSet* sockets);
// The same for a request whose bytes are complete as they stand (a POST with its own header).
CgiAnswer CgiSendRaw(const CgiTarget& target, std::string_view bytes, size_t replySize, int waitMs,
                     platform::SocketSet* sockets);

// "<brand> - <model>", cut to size - 1 characters, for the host's model texts.
std::string ModelText(std::string_view brand, std::string_view model, size_t size = 64);

}  // namespace rtsp_cgi
