// Stand-in for the maker's MAC address lookup: answers from a table file named by the environment
// (NETDEV_WRSFTPCTRL_TABLE), so tests can make a lookup find an address, find none, or be asked of
// the wrong server. Lines: "server <address>" (answer only requests to that server), and
// "<MAC text> <dotted address>"; '#' starts a comment.
#include "wrsftpctrl/wrsftpctrl.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {
constexpr const char* kTableEnv = "NETDEV_WRSFTPCTRL_TABLE";
}  // namespace

WRSFTPCTRL_API int WRSGetAddress(const char* server, const char* mac, const char* extra, char* out) {
  if (!out) return -1;
  out[0] = '\0';
  const char* path = std::getenv(kTableEnv);
  if (!server || !mac || !path || !*path) return -1;
  std::ifstream in(path);
  std::string line;
  std::string found;
  bool serverKnown = true;
  while (std::getline(in, line)) {
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    std::string key, value;
    if (!(fields >> key >> value)) continue;
    if (key == "server") {
      serverKnown = value == server;
    } else if (found.empty() && ::strcasecmp(key.c_str(), mac) == 0) {
      found = value;
    }
  }
  in_addr a{};
  if (!serverKnown || found.empty() || ::inet_pton(AF_INET, found.c_str(), &a) != 1) return 2;
  std::memcpy(out, found.c_str(), found.size() + 1);  // a dotted address fits kWrsAddressBytes
  return 0;
}
