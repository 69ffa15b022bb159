// A fake camera on 127.0.0.1 whose page "cgi-bin/rtsp_port.cgi" names its RTSP port; every other
// page answers 404. Its image values, PTZ and talk-back go through the SDK, not to it.
#pragma once

#include <atomic>

#include "netdev_test/http_fake_server.h"

namespace fakes {

class FakeFineCamera {
 public:
  explicit FakeFineCamera(int rtspPort = 554);
  int Port() const { return m_server.Port(); }
  void SetRtspPort(int port) { m_rtspPort = port; }
  netdev_test::HttpFakeServer& Server() { return m_server; }

 private:
  std::atomic<int> m_rtspPort;
  netdev_test::HttpFakeServer m_server;
};

}  // namespace fakes
