// One CGI GET to a recorder over libcurl (HTTP or HTTPS): the exchange's sockets join the device's
// socket set, a time-out bounds the whole exchange, credentials travel in libcurl's own fields,
// never in the URL, and HTTPS verifies the peer and its host name.
#pragma once

#include <string>

#include "platform/socket_set.h"

namespace dvr {

inline constexpr size_t kCgiResponseSize = 2048;
inline constexpr long kCgiTimeoutMs = 2000;

struct CgiRequest {
  std::string url;  // http:// or https://, without user information
  std::string user, password;  // empty user: no credentials
  bool log = true;
  int cameraId = -1;  // for the log lines
};

// 1 when the transfer succeeded with status 200, else 0. response receives at most
// kCgiResponseSize - 1 bytes of the body (the pieces libcurl delivers, appended in turn).
// sockets, when given, holds every socket of the exchange while it is open; a set that has been
// shut down fails the exchange at once. caFile, when not empty, is trusted beside the system's
// certificate authorities.
int HttpGetCgi(const CgiRequest& request, std::string* response, platform::SocketSet* sockets, const std::string& caFile);

// Tests on a loaded machine lengthen the exchange's bound (0 restores kCgiTimeoutMs); the fakes
// answer at once, so a longer bound only keeps a slow handshake from failing the test.
void SetCgiTimeoutForTesting(long ms);

}  // namespace dvr
