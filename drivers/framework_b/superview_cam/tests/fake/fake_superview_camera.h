// A fake camera on 127.0.0.1 whose port page ("cn/admin/port.asp") names its SDK and RTSP ports
// in the page's script, as the maker's web pages set their form fields.
#pragma once

#include <mutex>
#include <string>

#include "netdev_test/http_fake_server.h"

namespace fakes {

class FakeSuperviewCamera {
 public:
  FakeSuperviewCamera();
  int Port() const { return m_server.Port(); }
  // The values written after each field's "="; "" leaves the field's line out.
  void SetPorts(std::string tcpServer, std::string rtsp);

 private:
  netdev_test::HttpFakeServer m_server;
  std::mutex m_lock;
  std::string m_tcpServer = "\"7000\";", m_rtsp = "";
};

}  // namespace fakes
