// A fake iCanTek camera on loopback: the description page with its product code, the XML settings
// page, the key=value settings and PTZ CGIs (answered 200 and recorded), and the "MediaInfo"
// text-framed stream: its opening bytes, then one frame every 10 ms until the test drops it.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/push_fault.h"
#include "netdev_test/scripted_tcp_server.h"

namespace fakes {

struct IcantekConfig {
  int productCode = 0x105;
  std::string settingsPage;  // the XML settings page's body
  int streamStatus = 200;
  std::string opening;   // the stream's first frames (after the reply header)
  std::string repeated;  // then this, every 10 ms; empty: the stream holds after the opening
  int ptzStatus = 200;
};

struct IcantekRequest {
  std::string text;  // the whole request head
  std::string target;
  std::chrono::steady_clock::time_point at;
};

// One announced frame: "MediaInfo: 0x" + header + CRLF + "DataSize:" + size + CRLF CRLF + payload.
std::string IcantekFrame(const std::string& header, const std::string& payload);
std::string IcantekFrameWithSize(const std::string& header, const std::string& sizeText, const std::string& payload);

// Requires Basic authorization with user and password on every request.
class IcantekCamera {
 public:
  IcantekCamera(IcantekConfig config, std::string user, std::string password);
  int Port() const { return m_server.Port(); }
  void DropAll() { m_server.DropAll(); }
  std::vector<IcantekRequest> Requests();
  // Requests whose target begins with prefix.
  std::vector<IcantekRequest> RequestsTo(const std::string& prefix);
  // What the streams send in place of the repeated frames while it plays.
  netdev_test::PushFault& Fault() { return m_fault; }

 private:
  void Serve(netdev_test::TcpConnection& c);
  IcantekConfig m_config;
  std::string m_auth;
  std::mutex m_mutex;
  std::vector<IcantekRequest> m_requests;
  netdev_test::PushFault m_fault;
  netdev_test::ScriptedTcpServer m_server;
};

}  // namespace fakes
