// SSDP discovery: the M-SEARCH request, the parsers of its answers and of the LOCATION URL, and the
// search itself over a UDP socket (what the UPnP device finder does on the wire).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr const char* kSsdpGroup = "239.255.255.250";
inline constexpr uint16_t kSsdpPort = 1900;
inline constexpr const char* kSsdpRootDevice = "upnp:rootdevice";
inline constexpr const char* kSsdpAll = "ssdp:all";
// Larger datagrams are not SSDP answers and are dropped unread.
inline constexpr size_t kMaxSsdpDatagram = 8192;
inline constexpr size_t kMaxSsdpTarget = 255;
inline constexpr size_t kMaxUrlLength = 2048;

// The headers of one M-SEARCH answer that the search uses. Header names are matched without
// regard to case; values are trimmed.
struct SsdpReply {
  std::string location;
  std::string st;
  std::string usn;
};

// Reads one datagram: a status line "HTTP/1.x 200 ..." and header lines up to the first empty
// line (CR LF or LF). Gives nullopt for another status, a datagram over kMaxSsdpDatagram, a NUL
// byte, or a missing or empty LOCATION. A header line without a colon is ignored (some devices
// send a bare "EXT" line). The first of repeated headers counts.
std::optional<SsdpReply> ParseSsdpReply(std::string_view datagram);

// A search target goes into a header line: 1 to kMaxSsdpTarget visible ASCII characters, no
// blank, no CR or LF.
bool IsValidSearchTarget(std::string_view target);
// The M-SEARCH request for a valid target; mx is clamped to 1..5 seconds.
std::string BuildMSearch(std::string_view target, int mxSeconds);
// An answer serves a search when its ST is the target (ignoring case), or the target is ssdp:all.
bool ReplyMatchesTarget(const SsdpReply& reply, std::string_view target);

// An "http://host[:port][/path]" URL. host is as written (a name or a dotted IPv4 address), port
// 80 when absent, path "/" when absent; a fragment is dropped, a query kept in path.
struct HttpUrl {
  std::string host;
  uint16_t port = 80;
  std::string path;
  std::string authority;  // host[:port] as written
};
// Gives nullopt for another scheme, user information ("@"), an IPv6 literal, a port outside
// 1..65535, an empty host, a blank or control character or non-ASCII byte, or more than
// kMaxUrlLength characters.
std::optional<HttpUrl> ParseHttpUrl(std::string_view url);
// True when host is a dotted IPv4 address equal to the dotted IPv4 address ip.
bool SameIPv4Host(std::string_view host, std::string_view ip);

struct SsdpSearchOptions {
  int mxSeconds = 2;
  // How long answers are collected after the first M-SEARCH.
  uint32_t windowMs = 3000;
  // Answers beyond this many different locations are dropped.
  size_t maxAnswers = 256;
};

struct SsdpAnswer {
  SsdpReply reply;
  std::string sender;  // dotted IPv4 address the answer came from
};

// Sends the M-SEARCH for `target` to 239.255.255.250:1900 on every multicast-capable IPv4
// interface that is up (or by the default route when there is none), twice, and collects the
// matching answers until the window ends; answers with a location already seen are dropped.
// False when the target is invalid or no request could be sent. Runs on the caller's thread.
bool SsdpSearch(std::string_view target, const SsdpSearchOptions& options, std::vector<SsdpAnswer>* out);

}  // namespace platform
