/*
 * Carries one SOAP request over HTTP to a device and turns the answer into a status, a challenge
 * and the XML text. BuildSoapPost makes the bytes and PostSoap sends them on a fresh socket, reads
 * until the blank line that ends the head, has the head parsed, and then collects the body by
 * chunks or by its declared length. The socket is closed on each path out, and the whole wait for
 * the reply shares one deadline. A second group of functions formats the exchange as a log record,
 * masks credentials in it and appends it to a file that is rotated by size, under one process-wide
 * lock.
 */
#include "framework_a/soap_transport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/sock_helper.h"
#include "platform/file_append.h"
#include "platform/log.h"
#include "platform/socket_io.h"

namespace onvif {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Ignores case in ASCII letters only. Callers that need a whole header name also compare the
// length, since "content-length-x" passes this test too.
bool IStartsWith(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(s[i]) != Lower(prefix[i])) return false;
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool ParseDecimal(std::string_view s, long long* out) {
  // Eighteen digits stay below the limit of long long (about 9.2e18), so the loop cannot overflow.
  // Signs and inner blanks fail the digit test, and *out is left untouched on failure.
  if (s.empty() || s.size() > 18) return false;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

bool ParseHex(std::string_view s, size_t* out) {
  // Fifteen hex digits take at most 60 bits, so the value fits a 64-bit size_t.
  if (s.empty() || s.size() > 15) return false;
  size_t v = 0;
  for (char c : s) {
    // Either case works: for "1A" the digits are 1 and 10, giving 1 * 16 + 10 = 26. Minus one
    // marks a character that is no hex digit.
    int d = (c >= '0' && c <= '9') ? c - '0' : (Lower(c) >= 'a' && Lower(c) <= 'f') ? Lower(c) - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<size_t>(d);
  }
  *out = v;
  return true;
}

std::mutex& LogLock() {
  // A function-local static is built on first use, and the language guarantees that happens once
  // even when several threads log at the same time.
  static std::mutex m;
  return m;
}

// Appends what arrives before the deadline; false on close, error or time-out. Nothing is taken
// once the deadline has passed, not even bytes that wait, so a peer that keeps sending cannot
// stretch the exchange.
bool ReadMore(SOCKET s, std::string* buf, const platform::Deadline& deadline) {
  if (deadline.Passed()) return false;
  char block[4096];
  const platform::RecvResult got = platform::RecvSome(s, block, sizeof block, deadline);
  if (!got.Ok()) return false;
  buf->append(block, got.count);
  return true;
}

}  // namespace

std::string_view TrimTrailingCrLf(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// The path comes without its leading slash, which is added here, and the request without an XML
// declaration, which is put in front of it.
std::string BuildSoapPost(std::string_view path, std::string_view host, std::string_view request,
                          std::string_view extraHeader) {
  std::string_view body = TrimTrailingCrLf(request);
  std::string out;
  out.reserve(body.size() + 512);
  out.append("POST /").append(path).append(" HTTP/1.1\r\n");
  out.append("User-Agent: generichttp\r\n");
  out.append("Host: ").append(host).append("\r\n");
  out.append("Content-Type: application/soap+xml; charset=utf-8\r\n");
  out.append("Connection: Close\r\n");
  out.append("Cache-Control: no-cache\r\n");
  // Must count exactly what is appended after the blank line: the declaration plus the trimmed
  // body, not the request as passed in.
  out.append("Content-Length: ").append(std::to_string(kXmlDeclaration.size() + body.size()));
  // The Content-Length line is still open here, so the line break goes before the extra header.
  // That header must not end in CRLF itself, or the head would end early and the body would start
  // with a stray line break.
  if (!extraHeader.empty()) out.append("\r\n").append(extraHeader);
  out.append("\r\n\r\n");
  out.append(kXmlDeclaration).append(body);
  return out;
}

// For "HTTP/1.1 401 Unauthorized" the rest after eight characters is " 401 Unauthorized"; atoi
// skips the blank and stops after the digits, giving 401. Text without a number there gives 0.
int GetHttpStatusCode(std::string_view text) {
  size_t at = text.find("HTTP/1.");
  // A reply cut right after "HTTP/1." has no status.
  if (at == std::string_view::npos || at + 8 > text.size()) return 0;
  // The copy supplies the terminating null that atoi needs and a string_view does not promise.
  std::string rest(text.substr(at + 8));  // after the minor version digit
  return std::atoi(rest.c_str());
}

// Returns nothing only when Content-Length is unreadable or contradictory, because the end of the
// body is then unknown. Lines without a colon, such as the usual status line, are skipped.
std::optional<HttpReplyHead> ParseHttpReplyHead(std::string_view head) {
  HttpReplyHead h;
  size_t lineEnd = head.find_first_of("\r\n");
  h.status = GetHttpStatusCode(head.substr(0, lineEnd));
  size_t pos = 0;
  while (pos < head.size()) {
    size_t end = head.find('\n', pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = TrimBlanks(line.substr(0, colon));
    std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (IStartsWith(name, "content-length") && name.size() == 14) {
      long long n = 0;
      if (!ParseDecimal(value, &n)) return std::nullopt;
      // A negative length means none was seen yet. Repeating the same number is accepted; two
      // different ones reject the head.
      if (h.contentLength >= 0 && h.contentLength != n) return std::nullopt;
      h.contentLength = n;
    } else if (IStartsWith(name, "transfer-encoding") && name.size() == 17) {
      std::string v;
      for (char c : value) v.push_back(Lower(c));
      if (v.find("chunked") != std::string::npos) h.chunked = true;
    } else if (IStartsWith(name, "www-authenticate") && name.size() == 16 && h.wwwAuthenticate.empty()) {
      // The first challenge that is not empty is kept and later ones are ignored.
      h.wwwAuthenticate = std::string(value);
    }
  }
  return h;
}

// Has three outcomes: a value when the last chunk and its trailer are in; nothing with *complete
// false when more bytes may help; nothing with *complete true when the data is malformed or over
// the cap. It keeps no state, so the caller passes the whole body again each time. For
// "5\r\nhello\r\n0\r\n\r\n", pos goes 3, 10, 13 and the empty line at 13 ends it.
std::optional<std::string> DecodeChunked(std::string_view body, size_t cap, bool* complete) {
  *complete = false;
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t lineEnd = body.find("\r\n", pos);
    if (lineEnd == std::string_view::npos) return std::nullopt;
    std::string_view sizeText = body.substr(pos, lineEnd - pos);
    // Drops a chunk extension: "1a;x=1" leaves "1a", which is 26.
    sizeText = TrimBlanks(sizeText.substr(0, sizeText.find(';')));
    size_t size = 0;
    if (!ParseHex(sizeText, &size)) {
      *complete = true;  // malformed: nothing more can help
      return std::nullopt;
    }
    pos = lineEnd + 2;
    if (size == 0) {
      // Trailer fields up to the empty line.
      for (;;) {
        size_t e = body.find("\r\n", pos);
        if (e == std::string_view::npos) return std::nullopt;
        if (e == pos) {
          *complete = true;
          return out;
        }
        pos = e + 2;
      }
    }
    // Testing size alone first keeps the sum from wrapping around on a huge chunk size.
    if (size > cap || out.size() + size > cap) {
      *complete = true;
      return std::nullopt;
    }
    // The chunk's closing CRLF must be here as well, hence the two extra bytes. pos never passes
    // the end of body, so the subtraction cannot wrap.
    if (body.size() - pos < size + 2) return std::nullopt;
    if (body.substr(pos + size, 2) != "\r\n") {
      *complete = true;
      return std::nullopt;
    }
    out.append(body.substr(pos, size));
    pos += size + 2;
  }
}

// Skips whatever precedes the first '<', such as a byte order mark or blank lines. If none is
// found in the first 256 bytes, the body is not taken for XML and the result is empty.
std::string SoapReplyFromBody(std::string_view body) {
  size_t lt = body.substr(0, 256).find('<');
  if (lt == std::string_view::npos) return {};
  return std::string(body.substr(lt));
}

SoapExchange PostSoap(const char* ip, int port, const std::string& bytes, SocketSet* sockets, unsigned extraWaitMs) {
  SoapExchange result;
  SOCKET s = SockCreate(1, 0);
  if (s == INVALID_SOCKET) return result;
  // A socket the set does not take is closed directly, without the Remove that finish would do.
  if (sockets && !sockets->Add(s)) {
    SockClose(&s);
    return result;
  }
  // The socket leaves the set before it is closed, so the set never holds a handle the system may
  // already have given to another socket.
  auto finish = [&] {
    if (sockets) sockets->Remove(s);
    SockClose(&s);
  };
  if (SockTryConnect(s, ip, port) != 1 || bytes.empty() ||
      SockSend(s, bytes.data(), static_cast<unsigned>(bytes.size())) != static_cast<int>(bytes.size())) {
    finish();
    return result;
  }
  // Starts after the send and covers head and body together, so a slow head leaves less time for
  // the body.
  const auto deadline = platform::Deadline::After(kSoapReplyMs + extraWaitMs);
  std::string buf;
  size_t headEnd = std::string::npos;
  // Searches the whole buffer after each read, so a blank line split across two reads is still
  // found.
  while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
    if (buf.size() > kMaxReplyHead || !ReadMore(s, &buf, deadline)) {
      // A device that takes the connection and says nothing is told apart in the log from one
      // that refused it (logged by the connect) and from one that answered with an error.
      if (buf.empty() && !(sockets && sockets->Closed())) {
        if (deadline.Passed()) NETDEV_LOGI("SOAP %s:%d: no reply within %u ms", ip, port, kSoapReplyMs + extraWaitMs);
        else NETDEV_LOGI("SOAP %s:%d: closed without a reply", ip, port);
      }
      // Without a line end the search yields npos, and the minimum then limits the text to
      // kMaxReplyHead. A cut reply thus still reports the status it managed to send.
      result.statusLine = buf.substr(0, std::min(buf.find_first_of("\r\n"), kMaxReplyHead));
      result.status = GetHttpStatusCode(result.statusLine);
      finish();
      return result;
    }
  }
  result.statusLine = buf.substr(0, buf.find_first_of("\r\n"));
  auto head = ParseHttpReplyHead(std::string_view(buf).substr(0, headEnd));
  if (!head) {
    // A rejected head still yields its status; only the challenge and the body are given up.
    result.status = GetHttpStatusCode(buf.substr(0, buf.find_first_of("\r\n")));
    finish();
    return result;
  }
  result.status = head->status;
  result.challenge = head->wwwAuthenticate;
  // Reads do not stop at the blank line, so the start of the body may already be in the buffer.
  std::string body = buf.substr(headEnd + 4);
  buf.clear();
  if (head->chunked) {
    for (;;) {
      bool complete = false;
      auto decoded = DecodeChunked(body, kMaxSoapReply, &complete);
      if (decoded) {
        result.reply = SoapReplyFromBody(*decoded);
        break;
      }
      // The raw body may exceed the reply limit by some room for chunk sizes and trailers before
      // reading is given up.
      if (complete || body.size() > kMaxSoapReply + kMaxReplyHead || !ReadMore(s, &body, deadline)) break;
    }
  } else if (head->contentLength > 1 && static_cast<unsigned long long>(head->contentLength) <= kMaxSoapReply) {
    // Only lengths from 2 up to kMaxSoapReply get here; for others, or with no length at all, the
    // reply stays empty.
    const size_t want = static_cast<size_t>(head->contentLength);
    body.reserve(want);
    while (body.size() < want && ReadMore(s, &body, deadline)) {
    }
    // Bytes past the declared length do not belong to this reply.
    if (body.size() > want) body.resize(want);
    // A body cut short by the peer is kept as far as it came.
    if (!body.empty()) result.reply = SoapReplyFromBody(body);
  }
  finish();
  return result;
}

// Works on a copy in three passes: URIs, Password elements, then Authorization lines.
std::string RedactForLog(std::string_view text) {
  std::string out(text);
  // User and password in URIs.
  for (size_t at = out.find("://"); at != std::string::npos; at = out.find("://", at + 3)) {
    size_t start = at + 3;
    size_t end = out.find_first_of("/<\"' \t\r\n>", start);
    if (end == std::string::npos) end = out.size();
    size_t atSign = out.rfind('@', end);
    if (atSign == std::string::npos || atSign < start) continue;
    out.replace(start, atSign - start, "***");
  }
  // Password elements, whatever their prefix.
  for (size_t lt = out.find('<'); lt != std::string::npos; lt = out.find('<', lt + 1)) {
    size_t nameEnd = out.find_first_of(" \t\r\n/>", lt + 1);
    if (nameEnd == std::string::npos) break;
    std::string_view name(out.data() + lt + 1, nameEnd - lt - 1);
    // "wsse:Password" is compared as "Password". A closing tag gives an empty name, because the
    // slash ends it at once, and is passed over.
    if (size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    if (name != "Password") continue;
    size_t gt = out.find('>', nameEnd);
    if (gt == std::string::npos) break;
    if (out[gt - 1] == '/') continue;
    size_t close = out.find('<', gt + 1);
    // When the text was cut inside the element, everything to the end is masked.
    if (close == std::string::npos) close = out.size();
    out.replace(gt + 1, close - gt - 1, "***");
  }
  // Authorization header lines.
  for (size_t pos = 0; pos < out.size();) {
    size_t found = std::string::npos;
    for (size_t i = pos; i + 14 <= out.size(); ++i)
      if (IStartsWith(std::string_view(out).substr(i), "authorization:")) {
        found = i;
        break;
      }
    if (found == std::string::npos) break;
    size_t valueStart = found + 14;
    size_t end = out.find_first_of("\r\n", valueStart);
    if (end == std::string::npos) end = out.size();
    out.replace(valueStart, end - valueStart, " ***");
    // The mask " ***" is four characters long, so the search resumes right behind it and always
    // moves forward.
    pos = valueStart + 4;
  }
  return out;
}

std::string FormatSoapLogRecord(const SYSTEMTIME& t, int cameraId, std::string_view ip, int port,
                                std::string_view label, int httpCode, std::string_view reply) {
  char head[256];
  std::snprintf(head, sizeof head,
                "<Time>%04d-%02d-%02d %02d:%02d:%02d %03d</Time><CameraID>%d</CameraID><IP>", t.wYear, t.wMonth,
                t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, cameraId);
  std::string r = "<Message>";
  r.append(head).append(RedactForLog(ip)).append("</IP><Port>").append(std::to_string(port)).append("</Port>");
  r.append("<Request>").append(RedactForLog(label)).append("</Request>");
  r.append("<HttpCode>").append(std::to_string(httpCode)).append("</HttpCode>");
  r.append("<Response>").append(RedactForLog(reply)).append("</Response>");
  r.append("</Message>");
  return r;
}

void AppendSoapLog(const std::string& folder, const std::string& record, const char* logName, const char* olderName) {
  if (folder.empty()) return;
  // Held over the size check, the rename and the append. Otherwise two threads could both decide
  // to rotate, and the second would move the fresh file over the older one.
  std::lock_guard<std::mutex> g(LogLock());
  // The names are joined as they are, so folder must end with its separator.
  const std::string path = folder + logName;
  const std::string older = folder + olderName;
  // The size is checked before the append, so the file may pass the limit by the last record. If
  // no size can be read, there is no rotation.
  if (const auto size = platform::FileSize(path); size && *size > static_cast<uint64_t>(kSoapLogRotateBytes))
    std::rename(path.c_str(), older.c_str());
  (void)platform::AppendToFile(path, record);
}

}  // namespace onvif
