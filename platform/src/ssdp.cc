/*
 * Searches the network for UPnP devices over SSDP and checks the text that comes back. SsdpSearch
 * validates the target, sends the request from BuildMSearch on the multicast interfaces, and
 * gathers datagrams until the window closes or enough answers are in. A datagram must pass
 * ParseSsdpReply and ReplyMatchesTarget before it becomes an answer. ParseHttpUrl and SameIPv4Host
 * are separate helpers for callers that want to follow a reply's location. The functions keep no
 * state between calls.
 */
#include "platform/ssdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/datagram.h"
#include "platform/log.h"
#include "platform/thread.h"

namespace platform {
namespace {

// The result is a view into the caller's text, so it lives no longer than that text. A carriage
// return is removed at the end only.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter because std::tolower is undefined for the negative values a plain
           // char can hold.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/1.x 200" followed by a blank or the end of the line.
bool IsOkStatusLine(std::string_view line) {
  // The length test comes first because it keeps the reads at positions 7 and 8 and the code at 9
  // to 11 within the line.
  if (line.size() < 12 || !StartsWithNoCase(line, "HTTP/1.") || !IsDigit(line[7]) || line[8] != ' ') return false;
  if (line.substr(9, 3) != "200") return false;
  return line.size() == 12 || line[12] == ' ';
}

}  // namespace

// Returns nothing unless the status line is a 200 and a non-empty LOCATION is present. ST and USN
// may be missing and then stay empty. The first occurrence of a header wins, even if its value is
// empty.
std::optional<SsdpReply> ParseSsdpReply(std::string_view datagram) {
  if (datagram.empty() || datagram.size() > kMaxSsdpDatagram) return std::nullopt;
  if (datagram.find('\0') != std::string_view::npos) return std::nullopt;
  SsdpReply reply;
  bool haveLocation = false, haveSt = false, haveUsn = false;
  size_t pos = 0;
  bool first = true;
  while (pos < datagram.size()) {
    size_t end = datagram.find('\n', pos);
    // A last line without a newline still counts. pos then ends up one past the size, which stops
    // the loop.
    if (end == std::string_view::npos) end = datagram.size();
    std::string_view line = datagram.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    if (first) {
      if (!IsOkStatusLine(line)) return std::nullopt;
      first = false;
      continue;
    }
    // A blank line ends the headers; whatever follows it is ignored.
    if (line.empty()) break;
    // Only the first colon separates name from value, so a URL in LOCATION keeps its own colons.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = Trim(line.substr(0, colon));
    std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "LOCATION") && !haveLocation) {
      reply.location = value;
      haveLocation = true;
    } else if (EqualsNoCase(name, "ST") && !haveSt) {
      reply.st = value;
      haveSt = true;
    } else if (EqualsNoCase(name, "USN") && !haveUsn) {
      reply.usn = value;
      haveUsn = true;
    }
  }
  if (first || reply.location.empty()) return std::nullopt;
  return reply;
}

// Allows printable ASCII without blanks. This keeps line breaks out of the request, where
// BuildMSearch inserts the target unchanged.
bool IsValidSearchTarget(std::string_view target) {
  if (target.empty() || target.size() > kMaxSsdpTarget) return false;
  return std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

std::string BuildMSearch(std::string_view target, int mxSeconds) {
  // The wait offered to responders is held to 1 to 5 seconds: 0 becomes 1 and 120 becomes 5.
  const int mx = std::clamp(mxSeconds, 1, 5);
  std::string r = "M-SEARCH * HTTP/1.1\r\nHOST: ";
  r += kSsdpGroup;
  r += ":" + std::to_string(kSsdpPort) + "\r\nMAN: \"ssdp:discover\"\r\nMX: " + std::to_string(mx) + "\r\nST: ";
  r.append(target);
  r += "\r\n\r\n";
  return r;
}

bool ReplyMatchesTarget(const SsdpReply& reply, std::string_view target) {
  return EqualsNoCase(target, kSsdpAll) || EqualsNoCase(reply.st, target);
}

// Splits a plain http URL into authority, host, port and path. User names, bracketed IPv6 hosts,
// blanks and control characters are refused. Without a port in the text, out.port keeps its
// default, and the path comes out starting with a slash.
std::optional<HttpUrl> ParseHttpUrl(std::string_view url) {
  if (url.size() > kMaxUrlLength || !StartsWithNoCase(url, "http://")) return std::nullopt;
  if (!std::all_of(url.begin(), url.end(), [](char c) { return c > 0x20 && c < 0x7F; })) return std::nullopt;
  url.remove_prefix(7);
  const size_t hash = url.find('#');
  if (hash != std::string_view::npos) url = url.substr(0, hash);
  // find gives npos, the largest value, for a missing character, so the minimum is the first
  // delimiter present. In "cam:8080/d.xml?x=1" the slash is at 8 and the question mark at 14, so
  // the authority is the first 8 characters.
  const size_t authEnd = std::min(url.find('/'), url.find('?'));
  std::string_view authority = url.substr(0, authEnd);
  std::string_view rest = authEnd == std::string_view::npos ? std::string_view{} : url.substr(authEnd);
  if (authority.empty() || authority.find('@') != std::string_view::npos || authority.front() == '[')
    return std::nullopt;
  HttpUrl out;
  out.authority = authority;
  std::string_view host = authority;
  const size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    std::string_view port = authority.substr(colon + 1);
    // At most five digits means std::stoi sees no more than 99999 and cannot throw; the range test
    // then rejects 0 and values above 65535.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), IsDigit)) return std::nullopt;
    const int value = std::stoi(std::string(port));
    if (value < 1 || value > 65535) return std::nullopt;
    out.port = static_cast<uint16_t>(value);
  }
  auto hostChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'; };
  if (host.empty() || !std::all_of(host.begin(), host.end(), hostChar)) return std::nullopt;
  out.host = host;
  if (rest.empty()) out.path = "/";
  else if (rest.front() == '?') out.path = "/" + std::string(rest);
  else out.path = rest;
  return out;
}

// Compares the binary addresses. A host name does not parse as one and gives false; nothing is
// looked up.
bool SameIPv4Host(std::string_view host, std::string_view ip) {
  in_addr a{}, b{};
  return inet_pton(AF_INET, std::string(host).c_str(), &a) == 1 &&
         inet_pton(AF_INET, std::string(ip).c_str(), &b) == 1 && a.s_addr == b.s_addr;
}

// Returns false for bad arguments, a socket that does not open or a first round that reaches no
// interface. Silence from the network is still true. Answers are appended, so earlier entries in
// out remain.
bool SsdpSearch(std::string_view target, const SsdpSearchOptions& options, std::vector<SsdpAnswer>* out) {
  if (!out || !IsValidSearchTarget(target)) return false;
  DatagramSocket sock;
  if (!sock.Open()) return false;
  // UPnP asks for a small TTL so that searches stay near the searching host.
  sock.SetMulticastTtl(2);
  const std::string request = BuildMSearch(target, options.mxSeconds);
  const std::vector<in_addr> interfaces = MulticastInterfaces();
  sockaddr_in group{};
  Ipv4Address(kSsdpGroup, kSsdpPort, &group);
  auto sendRound = [&] { return sock.SendOnEachInterface(interfaces, group, request.data(), request.size()); };
  if (sendRound() == 0) {
    NETDEV_LOGW("SSDP: M-SEARCH could not be sent");
    return false;
  }
  // UDP may lose the first request; a second one shortly after is what finders commonly do.
  const uint32_t resendAfter = std::min<uint32_t>(300, options.windowMs / 2);
  bool resent = false;
  // Keyed by location, so a device answering both requests is listed once. Its size also serves as
  // the answer count for maxAnswers.
  std::set<std::string> seen;
  const uint32_t start = GetTickCount();
  // The extra byte exposes oversized datagrams: one cut off at the buffer's end still counts more
  // than the limit and is dropped, instead of passing as a complete reply.
  std::vector<char> buffer(kMaxSsdpDatagram + 1);
  for (;;) {
    const uint32_t elapsed = TicksSince(start);
    if (elapsed >= options.windowMs || seen.size() >= options.maxAnswers) break;
    uint32_t wait = options.windowMs - elapsed;
    if (!resent) {
      if (elapsed >= resendAfter) {
        sendRound();
        resent = true;
        continue;
      }
      // The wait must end in time for the second request even if nothing arrives.
      wait = std::min(wait, resendAfter - elapsed);
    }
    const Datagram got = sock.ReceiveFrom(buffer.data(), buffer.size(), Deadline::After(wait));
    // A broken socket ends the search but keeps the answers so far. A timeout falls through to the
    // continue below, and the top of the loop decides what comes next.
    if (got.status == RecvStatus::kFailed) break;
    if (!got.Ok() || got.count == 0 || got.count > kMaxSsdpDatagram || got.from.sin_family != AF_INET) continue;
    auto reply = ParseSsdpReply(std::string_view(buffer.data(), got.count));
    if (!reply || !ReplyMatchesTarget(*reply, target)) continue;
    if (!seen.insert(reply->location).second) continue;
    char ip[INET_ADDRSTRLEN] = "";
    // The address comes from the packet and not from the reply's text, so callers can compare it
    // with the host named in the location.
    inet_ntop(AF_INET, &got.from.sin_addr, ip, sizeof ip);
    out->push_back({std::move(*reply), ip});
  }
  return true;
}

}  // namespace platform
