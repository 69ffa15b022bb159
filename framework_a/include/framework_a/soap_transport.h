// The SOAP-over-HTTP exchange of the ONVIF device class without the device object: the exact POST
// bytes, the reply head and body reader, sockets Disconnect can shut down, and the request log.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/socket_set.h"
#include "platform/system_time.h"
#include "platform/win_types.h"

namespace onvif {

inline constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Largest reply body read; a longer announced length is refused before any buffer is sized.
inline constexpr size_t kMaxSoapReply = 4u << 20;
// Largest reply head read.
inline constexpr size_t kMaxReplyHead = 16u << 10;
// The request log rotates once it holds more than this many bytes.
inline constexpr long kSoapLogRotateBytes = 2000000;
// Limits of one exchange: the connect step, and everything after the request was sent.
inline constexpr unsigned kSoapConnectMs = 5000;
inline constexpr unsigned kSoapReplyMs = 7000;

// The text without its trailing CR and LF characters.
std::string_view TrimTrailingCrLf(std::string_view text);

// The whole request: POST head, Content-Length (38 plus the trimmed request's length), the extra
// header (an "Authorization: ..." line without line end) when not empty, the empty line, the XML
// declaration and the trimmed request.
std::string BuildSoapPost(std::string_view path, std::string_view host, std::string_view request,
                          std::string_view extraHeader);

// The number after "HTTP/1." and its minor digit; 0 when "HTTP/1." is absent.
int GetHttpStatusCode(std::string_view text);

struct HttpReplyHead {
  int status = 0;
  long long contentLength = -1;  // -1 when the head names none
  bool chunked = false;
  std::string wwwAuthenticate;  // value of the first WWW-Authenticate field, "" when none
};
// Reads the head (up to and without the empty line): status, Content-Length in any letter case,
// Transfer-Encoding chunked. nullopt for two different Content-Length values or a malformed one.
std::optional<HttpReplyHead> ParseHttpReplyHead(std::string_view head);

// Decodes a chunked body (RFC 9112 section 7.1; extensions and trailers skipped). nullopt while it
// is incomplete or malformed, or when it would exceed cap; *complete tells the two apart.
std::optional<std::string> DecodeChunked(std::string_view body, size_t cap, bool* complete);

// The reply text of a body: from its first "<" when that comes within the first 256 characters,
// else "".
std::string SoapReplyFromBody(std::string_view body);

// Sockets of one device's exchanges, so Disconnect can shut every one down at once.
using SocketSet = platform::SocketSet;

struct SoapExchange {
  int status = 0;     // HTTP status, 0 when no answer came
  std::string reply;  // reply text from its first "<", "" when nothing usable came
  std::string challenge;  // the WWW-Authenticate value of the reply head, "" when none
  std::string statusLine;  // the reply's first line, "" when none came
};
// One exchange on a new connection to ip:port: sends bytes, reads the head and the body. The whole
// read after sending is bounded by kSoapReplyMs.
// extraWaitMs lengthens that bound (a device that takes long to answer one request).
SoapExchange PostSoap(const char* ip, int port, const std::string& bytes, SocketSet* sockets,
                      unsigned extraWaitMs = 0);

// The text with secrets masked: the user and password of URIs (scheme://user:pw@host),
// the content of Password elements (a WS-Security digest, say) and the value of Authorization
// lines become "***".
std::string RedactForLog(std::string_view text);

// One log record.
std::string FormatSoapLogRecord(const SYSTEMTIME& localTime, int cameraId, std::string_view ip, int port,
                                std::string_view label, int httpCode, std::string_view reply);
// Appends the record to <folder>onvif_cam.log (mode 0600) under the process-wide log lock; a log
// holding more than kSoapLogRotateBytes first becomes <folder>onvif_cam1.log. Best effort.
void AppendSoapLog(const std::string& folder, const std::string& record, const char* logName = "onvif_cam.log",
                   const char* olderName = "onvif_cam1.log");

}  // namespace onvif
