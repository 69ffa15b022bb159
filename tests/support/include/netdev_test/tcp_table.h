// What this network namespace's TCP table (/proc/net/tcp) shows, for tests that must know a
// connection or a listener exists without making one (a one-client server, a frozen server).
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace netdev_test {

// One row of /proc/net/tcp: addresses as their bytes in memory order (127.0.0.1 reads 0100007F),
// ports and state in hex.
struct TcpRow {
  unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
};

constexpr unsigned kTcpEstablished = 0x01;
constexpr unsigned kTcpSynSent = 0x02;
constexpr unsigned kTcpListen = 0x0A;

// True when some row answers want.
template <class Want>
bool AnyTcpRow(Want want) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    TcpRow r;
    if (std::sscanf(line.c_str(), "%*s %x:%x %x:%x %x", &r.localAddress, &r.localPort, &r.remoteAddress,
                    &r.remotePort, &r.state) == 5 &&
        want(r))
      return true;
  }
  return false;
}

// A connection to port on this machine, made or being made.
inline bool ConnectedToLoopbackPort(int port) {
  return AnyTcpRow([&](const TcpRow& r) {
    return r.remotePort == static_cast<unsigned>(port) && (r.state == kTcpEstablished || r.state == kTcpSynSent);
  });
}

// A socket listening on port (any address or 127.0.0.1).
inline bool ListensOn(int port) {
  return AnyTcpRow([&](const TcpRow& r) {
    return r.state == kTcpListen && r.localPort == static_cast<unsigned>(port) &&
           (r.localAddress == 0 || r.localAddress == 0x0100007F);
  });
}

}  // namespace netdev_test
