// A fake Atop camera: on every connection it pushes its opening bytes (the test's frames and
// noise), then one frame every 10 ms until the test drops the connection. No request is read.
#pragma once

#include <string>

#include "netdev_test/push_fault.h"
#include "netdev_test/scripted_tcp_server.h"

namespace fakes {

// A frame on the stream: sync 55 AA, the 22-byte header (length little-endian at 0, byteFifteen
// at 15), then the payload.
std::string AtopFrame(const std::string& payload, unsigned char byteFifteen);
// An H.263 picture of the given source format (1 to 7, 0 unknown) and payload length (at least 5).
std::string AtopPicture(int sourceFormat, size_t length);

class AtopCamera {
 public:
  // port 0: an ephemeral port; the driver's own 55956 only inside a test's network namespace.
  AtopCamera(std::string opening, std::string repeated, int port);
  int Port() const { return m_server.Port(); }
  int Connections() const { return m_server.ConnectionCount(); }
  void DropAll() { m_server.DropAll(); }
  // What the connections send in place of the repeated frames while it plays.
  netdev_test::PushFault& Fault() { return m_fault; }

 private:
  std::string m_opening, m_repeated;
  netdev_test::PushFault m_fault;
  netdev_test::ScriptedTcpServer m_server;
};

}  // namespace fakes
