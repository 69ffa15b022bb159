/*
 * Finds cameras from UPnP answers and runs single CGI requests against them. UpnpSearchEntry
 * checks a finding against a driver's rule, reads host and port through ReadPresentationUrl and
 * names the camera with ModelText. CgiGet and CgiSendRaw differ only in how they write the
 * request; Exchange connects, sends, reads and closes for both.
 */
#include "rtsp_skeleton/rtsp_search.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "common/sock_helper.h"
#include "platform/text.h"

namespace rtsp_cgi {

std::optional<UrlHost> ReadPresentationUrl(std::string_view url) {
  const std::string lower = platform::AsciiLower(std::string(url));
  const size_t at = lower.find("http://");
  if (at == std::string::npos) return std::nullopt;
  const std::string_view rest = std::string_view(lower).substr(at + 7);
  const size_t end = rest.find_first_of(":/");
  UrlHost out{std::string(rest.substr(0, end)), 80};
  if (out.host.empty()) return std::nullopt;
  if (end != std::string_view::npos && rest[end] == ':') {
    int port = 0;
    const char* first = rest.data() + end + 1;
    const auto [last, ec] = std::from_chars(first, rest.data() + rest.size(), port);
    // A missing, zero or too large port, such as 70000, keeps 80.
    if (ec == std::errc() && last != first && port > 0 && port < 65536) out.port = port;
  }
  return out;
}

// Nothing is listed without a maker word or when one of the finding's three texts is missing.
std::optional<UpnpEntry> UpnpSearchEntry(const UpnpSearchRule& rule, const UpnpFinding& finding) {
  if (!rule.makerWord || !finding.manufacturer || !finding.model || !finding.presentationUrl) return std::nullopt;
  const std::string maker = rule.caseInsensitive ? platform::AsciiLower(rule.makerWord) : rule.makerWord;
  const std::string made = rule.caseInsensitive ? platform::AsciiLower(*finding.manufacturer) : *finding.manufacturer;
  if (made.find(maker) == std::string::npos) return std::nullopt;
  auto where = ReadPresentationUrl(*finding.presentationUrl);
  if (!where) return std::nullopt;
  UpnpEntry e;
  e.text = ModelText(rule.entryPrefix, std::string_view(*finding.model).substr(0, 31));
  e.host = where->host.substr(0, 63);
  e.port = where->port;
  return e;
}

std::string ModelText(std::string_view brand, std::string_view model, size_t size) {
  std::string text = std::string(brand) + " - " + std::string(model);
  // size counts a closing NUL, so 8 cuts "AB - CDEF" to "AB - CD"; 0 means no limit.
  if (size > 0 && text.size() > size - 1) text.resize(size - 1);
  return text;
}

namespace {

// The exchange both request forms share; send writes the request on the connected helper.
template <typename Send>
CgiAnswer Exchange(const CgiTarget& target, size_t replySize, int waitMs, platform::SocketSet* sockets, Send send) {
  CgiAnswer a;
  CSockHelper sock(sockets);
  char host[256] = {};
  // copy writes no NUL; the zeroed array supplies it, and a longer address is cut to 255
  // characters.
  target.address.copy(host, sizeof host - 1);
  if (!sock.Connect(host, target.port, target.user.c_str(), target.password.c_str())) return a;
  // sent stays false when connecting or sending fails, which tells that case from an empty reply.
  if (!send(sock)) {
    sock.CloseSocket();
    return a;
  }
  a.sent = true;
  std::vector<char> buffer(replySize < 2 ? 2 : replySize, '\0');
  unsigned received = 0;
  sock.GetHttpResponse(&received, &a.status, buffer.data(), static_cast<unsigned>(buffer.size()), waitMs);
  sock.CloseSocket();
  a.reply.assign(buffer.data(), std::min<size_t>(received, buffer.size() - 1));
  // Cuts the reply at its first NUL, so later bytes are dropped.
  a.reply.resize(std::strlen(a.reply.c_str()));
  return a;
}

}  // namespace

CgiAnswer CgiGet(const CgiTarget& target, std::string_view request, size_t replySize, int waitMs,
                 platform::SocketSet* sockets) {
  const std::string text(request);
  return Exchange(target, replySize, waitMs, sockets,
                  [&](CSockHelper& sock) { return sock.SendHttpRequest(text.c_str(), 1) != 0; });
}

CgiAnswer CgiSendRaw(const CgiTarget& target, std::string_view bytes, size_t replySize, int waitMs,
                     platform::SocketSet* sockets) {
  return Exchange(target, replySize, waitMs, sockets, [&](CSockHelper& sock) {
    // A partial send counts as not sent.
    return SockSend(sock.Socket(), bytes.data(), static_cast<unsigned>(bytes.size())) == static_cast<int>(bytes.size());
  });
}

}  // namespace rtsp_cgi
