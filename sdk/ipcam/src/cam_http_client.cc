/*
 * Speaks HTTP to a camera, opening a fresh connection for each request and closing it afterwards.
 * The GET methods build the request text and pass it to Request, which connects, sends, optionally
 * reads the reply and closes; the address probe runs its own loop, because it stops at the first
 * usable redirect. Host and credentials are stored beforehand and used by later requests. Replies
 * are judged by free functions that work on text alone, and failures come back as negative result
 * codes.
 */
#include "cam_http_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cam_socket.h"
#include "common/base64.h"
#include "common/sock_helper.h"
#include "icmp_ping.h"
#include "sdk_settings.h"

namespace {

// Explicit ranges keep the answer independent of the locale, which isalnum would not.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Paths after which the device restarts or drops the connection without a reply.
bool ExpectsNoReply(std::string_view path) {
  static constexpr std::string_view kPaths[] = {"Reboot.cgi", "SetFactoryDefault.cgi", "SetNetwork.cgi",
                                                "SetMultimedia.cgi"};
  // The whole path has to match, case included: "Reboot.cgi" is found, "cgi/Reboot.cgi" is not,
  // and its reply would be waited for.
  return std::find(std::begin(kPaths), std::end(kPaths), path) != std::end(kPaths);
}

// "GET /<path>[?<query>] HTTP/1.1\r\n".
std::string RequestLine(const char* path, const char* query) {
  // Path and query go in unescaped and the slash is added here, so callers pass a path without a
  // leading slash and a query already encoded.
  std::string line = "GET /";
  line += path;
  if (query) {
    line += '?';
    line += query;
  }
  line += " HTTP/1.1\r\n";
  return line;
}

}  // namespace

int ClassifyHttpResponse(std::string_view text) {
  if (text.empty()) return kCamNoResponse;
  switch (HttpStatusOfReply(text)) {
    case 200:
    case 204:
      return kCamOk;
    case 401:
      return kCamUnauthorized;
    case 404:
      return kCamNotFound;
    default:
      return kCamBadStatus;
  }
}

std::optional<unsigned long long> ContentLengthOf(std::string_view text) {
  constexpr std::string_view kKey = "Content-Length: ";
  // The match is exact, with this capitalization and one space; a header written
  // "content-length:5" counts as no length.
  const size_t at = text.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  unsigned long long v = 0;
  size_t i = at + kKey.size();
  const size_t first = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
    // Checked after every digit, so v is at most 2^40 before the next multiplication and cannot
    // overflow 64 bits however many digits follow.
    if (v > (1ull << 40)) return std::nullopt;  // no reply of ours comes near; refuse, never size by it
  }
  if (i == first) return std::nullopt;
  return v;
}

std::optional<RedirectTarget> ParseRedirectLocation(std::string_view text) {
  constexpr std::string_view kKey = "Location: http://";
  const size_t at = text.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t from = at + kKey.size();
  const size_t end = text.find("/\r\n", from);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view target = text.substr(from, end - from);
  RedirectTarget r;
  const size_t colon = target.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view digits = target.substr(colon + 1);
    // Five digits make at most 99999, so the sum below fits an int before the range is checked.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    r.port = port;
    target = target.substr(0, colon);
  }
  // The length limit leaves room for the terminator that ProbeRedirect copies into the caller's
  // host buffer.
  if (target.empty() || target.size() >= kCamHostTextSize || !std::all_of(target.begin(), target.end(), IsHostChar))
    return std::nullopt;
  r.host.assign(target);
  return r;
}

int BuildBasicCredentials(const char* user, const char* password, char (&out)[56]) {
  out[0] = 0;
  if (!user || !password) return kCamBadCredentials;
  if (!*user || !*password) return 0;
  const std::string text = Base64Credentials(user, password);
  // Base64 grows in steps of four characters: 39 bytes of user, colon and password give 52 and
  // fit, 40 bytes give 56 and are refused, as the terminator needs a place.
  if (text.size() >= sizeof out) return kCamBadCredentials;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

CCamHttpClient::CCamHttpClient() : m_szCredentials{}, m_szHost{}, m_nPort(0), m_dFirmwareVersion(0), m_szResponse{} {}

int CCamHttpClient::SetHost(const char* host, int port) {
  if (!host || port < 0 || std::strlen(host) >= sizeof m_szHost) return -1;
  std::strcpy(m_szHost, host);
  m_nPort = port;
  return 0;
}

int CCamHttpClient::SetCredentials(const char* user, const char* password) {
  return BuildBasicCredentials(user, password, m_szCredentials);
}

int CCamHttpClient::Connect(SOCKET* s) {
  const SdkSettingsValues settings = CurrentSdkSettings();
  // A negative ping result ends the attempt before a socket is opened and is returned unchanged.
  const int ping = PingCamera(m_szHost, settings.pingEnabled, static_cast<uint32_t>(settings.pingTimeoutMs));
  if (ping < 0) return ping;
  return OpenTcp(s, m_szHost, m_nPort) ? 0 : kCamConnectFailed;
}

int CCamHttpClient::SendRequest(SOCKET s, std::string_view request) {
  const int r = SendAll(s, request.data(), static_cast<int>(request.size()), CurrentSdkSettings().sendTimeoutMs);
  // SendAll reports the bytes sent, so only the full count is success; a short count ends as
  // kCamSendError.
  if (r == static_cast<int>(request.size())) return 0;
  if (r == -1) return kCamSendSocketError;
  return r == -9 ? kCamSendTimeout : kCamSendError;
}

int CCamHttpClient::ReceiveResponse(SOCKET s, char* buffer, unsigned* size) {
  // One byte is kept for the terminator. *size must be at least 1, or the unsigned subtraction
  // wraps.
  const unsigned room = *size - 1;
  unsigned received = 0;
  buffer[0] = 0;
  // One budget for the whole reply: each poll uses up a round, whether or not data came.
  int rounds = PollRounds(CurrentSdkSettings().receiveTimeoutMs);
  // The body length once the header is in: only the bytes still missing are read.
  std::optional<unsigned> wanted;
  bool stopped = false;
  while (!stopped) {
    if (received >= room || (wanted && received >= *wanted)) break;
    if (rounds == 0) {
      // A reply whose length was announced ends with what came; otherwise the wait failed.
      if (!wanted) return kCamReceiveTimeout;
      break;
    }
    --rounds;
    const PollOutcome w = PollOnce(s, POLLIN, kPollRoundMs, true);
    if (w == PollOutcome::TimedOut) continue;
    if (w != PollOutcome::Ready) {
      if (w == PollOutcome::Failed) return kCamSendSocketError;  // the socket failed under the reply
      return kCamReceiveTimeout;
    }
    const unsigned limit = wanted ? std::min(room, *wanted) : room;
    const int n = RecvNow(s, buffer + received, static_cast<int>(limit - received));
    if (n == 0) continue;
    if (n < 0) {
      // The end of the stream is not itself a failure; what came before it is still classified
      // below.
      stopped = true;
      break;
    }
    received += static_cast<unsigned>(n);
    buffer[received] = 0;
    const std::string_view text(buffer, received);
    if (!wanted) {
      const size_t headerEnd = HeaderEnd(text);
      // Once the header is complete only that part is searched, so body text that looks like a
      // length is ignored. A header of 120 bytes and a length of 500 make wanted 620, capped at
      // the room.
      const auto length = ContentLengthOf(text.substr(0, headerEnd ? headerEnd : text.size()));
      if (length && headerEnd)
        wanted = static_cast<unsigned>(std::min<unsigned long long>(headerEnd + *length, room));
    }
  }
  buffer[received] = 0;
  const int result = ClassifyHttpResponse(std::string_view(buffer, received));
  // On any other result *size keeps the buffer size passed in, though the buffer holds the reply
  // text.
  if (result == kCamOk) *size = received;
  return result;
}

int CCamHttpClient::Request(std::string_view request, char* buffer, unsigned* size, bool readReply) {
  SOCKET s = INVALID_SOCKET;
  int r = Connect(&s);
  if (r == 0) r = SendRequest(s, request);
  // Without a reply to read, success is 0, not kCamOk. The close below runs on every path, also
  // after a failed connect.
  if (r == 0) r = readReply ? ReceiveResponse(s, buffer, size) : 0;
  CloseTcp(&s);
  return r;
}

int CCamHttpClient::HttpGet(const char* path) {
  // Cleared first so that GetResponse does not show the previous reply after a failure.
  m_szResponse[0] = 0;
  if (!path) return kCamNoPath;
  const std::string request = *m_szCredentials ? RequestLine(path, nullptr) + "Authorization:Basic " + m_szCredentials + "\r\n\r\n"
                                               : RequestLine(path, nullptr) + "Connection: Keep-Alive\r\n\r\n";
  unsigned size = sizeof m_szResponse;
  return Request(request, m_szResponse, &size, true);
}

int CCamHttpClient::HttpGetQuery(const char* path, const char* query) {
  m_szResponse[0] = 0;
  if (!path || !query) return kCamNoPath;
  const std::string request = *m_szCredentials ? RequestLine(path, query) + "Authorization:Basic " + m_szCredentials + "\r\n\r\n"
                                               : RequestLine(path, query) + "\r\n";
  unsigned size = sizeof m_szResponse;
  return Request(request, m_szResponse, &size, !ExpectsNoReply(path));
}

int CCamHttpClient::HttpGetToBuffer(const char* path, char* buffer, unsigned* size) {
  if (!path || !buffer || !size || *size == 0) return kCamNoPath;
  const std::string request = *m_szCredentials ? RequestLine(path, nullptr) + "Authorization:Basic " + m_szCredentials + "\r\n\r\n"
                                               : RequestLine(path, nullptr) + "\r\n";
  // The reply goes straight to the caller's buffer; the text behind GetResponse stays that of the
  // earlier request.
  return Request(request, buffer, size, true);
}

// The connection goes to the host stored by SetHost; the host argument only fills the Host header
// and receives the redirect's address.
int CCamHttpClient::ProbeRedirect(char* host, int* port) {
  if (!host) return kCamNoPath;
  SOCKET s = INVALID_SOCKET;
  int r = Connect(&s);
  if (r != 0) return r;
  const std::string request =
      "GET / HTTP/1.1\r\nHost:" + std::string(host, strnlen(host, kCamHostTextSize - 1)) + "\r\n\r\n";
  r = SendRequest(s, request);
  if (r != 0) {
    CloseTcp(&s);
    return r;
  }
  char reply[2048];
  unsigned received = 0;
  int rounds = PollRounds(CurrentSdkSettings().receiveTimeoutMs);
  std::optional<RedirectTarget> target;
  while (received < sizeof reply - 1 && rounds-- > 0) {
    const PollOutcome w = PollOnce(s, POLLIN, kPollRoundMs, true);
    if (w == PollOutcome::TimedOut) continue;
    if (w != PollOutcome::Ready) break;
    const int n = RecvNow(s, reply + received, static_cast<int>(sizeof reply - 1 - received));
    if (n == 0) continue;
    if (n < 0) break;
    received += static_cast<unsigned>(n);
    // The whole text is parsed again after each read, since the Location line may arrive in
    // pieces.
    target = ParseRedirectLocation(std::string_view(reply, received));
    if (target) break;
  }
  CloseTcp(&s);
  if (target) {
    std::memcpy(host, target->host.c_str(), target->host.size() + 1);
    // A redirect without a port leaves *port as the caller set it.
    if (target->port && port) *port = *target->port;
    return static_cast<int>(received);
  }
  const int status = ClassifyHttpResponse(std::string_view(reply, received));
  if (status == kCamNoResponse || status == kCamUnauthorized) return status;
  // Stricter than ClassifyHttpResponse: a 204 is no success here, and a 404 or a redirect that
  // could not be used also gives kCamBadStatus.
  return HttpStatusOfReply(std::string_view(reply, received)) == 200 ? static_cast<int>(received) : kCamBadStatus;
}
