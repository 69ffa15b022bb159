// One HTTP request on a connection of its own, for the identification and command requests that
// do not ride on a device's kept connection.
#pragma once

#include <cstddef>
#include <string>

#include "platform/deadline.h"
#include "platform/socket_set.h"

namespace netdev {

// The camera a one-off request goes to; user and password give Basic authorization when set.
struct HttpLogin {
  std::string address;
  int port = 80;
  std::string user, password;
};

// Connects to `to` (the socket joins sockets, so Disconnect cuts it), sends request and reads the
// reply for at most waitMs in all. Returns the HTTP status, 0 when the connection or the send
// failed or no status came. *reply (may be null) gets the first replySize - 1 bytes at most.
int HttpRequestOnce(platform::SocketSet* sockets, const HttpLogin& to, const std::string& request, size_t replySize,
                    int waitMs, std::string* reply);
// The same, the whole exchange (the connect included) also ending by `by`.
int HttpRequestOnce(platform::SocketSet* sockets, const HttpLogin& to, const std::string& request, size_t replySize,
                    int waitMs, std::string* reply, const platform::Deadline& by);

}  // namespace netdev
