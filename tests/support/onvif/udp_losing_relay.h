// An RTSP relay on 127.0.0.1 in front of an RTSP server, standing in for a camera behind a firewall
// that drops its datagrams: every "client_port=a-b" a client sends becomes the two ports of sockets
// that are never read, so SETUP and PLAY over UDP succeed and no datagram reaches the client; RTP
// over TCP streams through unchanged. Told to keep UDP, it passes every request unchanged. The
// stream can be cut off for a while as well.
#pragma once

#include <atomic>
#include <string>

#include "netdev_test/scripted_tcp_server.h"

namespace netdev_test {

class UdpLosingRelay {
 public:
  explicit UdpLosingRelay(int upstreamPort, bool loseUdp = true);
  ~UdpLosingRelay();
  UdpLosingRelay(const UdpLosingRelay&) = delete;
  UdpLosingRelay& operator=(const UdpLosingRelay&) = delete;

  int Port() const { return m_server.Port(); }
  // Connections that asked for RTP over UDP (a client's UDP sessions) so far.
  int UdpSessions() const { return m_udpSessions.load(); }
  // Connections so far, whatever their transport.
  int Sessions() const { return m_server.ConnectionCount(); }
  // From now on, until Cut(false): every open connection is closed, and so is each new one as soon
  // as it is taken.
  void Cut(bool cut);

 private:
  void Relay(TcpConnection& client);
  // True when the bytes held a client port.
  bool Rewrite(std::string* bytes) const;

  int m_upstream;
  bool m_loseUdp;
  int m_sinks[2] = {-1, -1};
  std::string m_lostPorts;
  std::atomic<int> m_udpSessions{0};
  std::atomic<bool> m_cut{false};
  // Last: its threads run Relay, which reads the members above.
  ScriptedTcpServer m_server;
};

}  // namespace netdev_test
