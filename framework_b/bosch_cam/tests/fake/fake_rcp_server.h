// A camera's RCP page ("/rcp.xml") on 127.0.0.1: the reply of each command number is set by the
// test (a whole body, or a value wrapped as the camera writes it), writes are answered with a
// chosen status, and every request is recorded. Digest is required, so each request is first
// answered with a challenge to its Basic attempt.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "netdev_test/http_fake_server.h"

namespace netdev_test {

class FakeRcpServer {
 public:
  FakeRcpServer(std::string user = "service", std::string password = "secret");

  int Port() const { return m_http.Port(); }
  HttpFakeServer& Http() { return m_http; }

  // The reply body to a READ of command (as the query names it, e.g. "0x097c").
  void SetBody(const std::string& command, std::string body);
  // A reply as the camera writes it: "<rcp><command>...<sessionid>0x0</sessionid><result><tag>value</...>".
  void SetValue(const std::string& command, const std::string& tag, const std::string& value);
  // The status a WRITE is answered with (200 unless set).
  void SetWriteStatus(int status);

  // The recorded requests that passed the Digest check (one per request the driver made).
  std::vector<HttpRequestRecord> Authorized();

  static std::string Wrap(const std::string& command, const std::string& tag, const std::string& value);

 private:
  std::mutex m_mutex;
  std::map<std::string, std::string> m_bodies;
  int m_writeStatus = 200;
  // Last: destroyed first, so no worker still serves while the members it uses go.
  HttpFakeServer m_http;
};

}  // namespace netdev_test
