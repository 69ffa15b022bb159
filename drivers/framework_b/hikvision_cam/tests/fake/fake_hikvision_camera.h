// A fake camera of the maker's HTTP XML interface on 127.0.0.1, behind Digest: the image values
// (read and written), the talk-back port page, the I/O port list and states, and every PUT of the
// PTZ and profile paths answered 200 and recorded.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/http_fake_server.h"

namespace fakes {

class FakeHikvisionCamera {
 public:
  FakeHikvisionCamera(std::string user = "admin", std::string password = "12345");
  int Port() const { return m_server.Port(); }
  // "" leaves "Security/adminAccess" unanswered (404).
  void SetClientPort(std::string port);
  void SetImage(int brightness, int contrast, int saturation);
  // The "IO/status" body; "" answers 404.
  void SetIoStatus(std::string body);
  // The "Streaming/channels" body and the capabilities body of every channel ("" answers 404).
  void SetChannels(std::string list, std::string capabilities);
  // The bodies of every PUT, "<path> <body>", in order.
  std::vector<std::string> Puts();
  netdev_test::HttpFakeServer& Server() { return m_server; }

 private:
  netdev_test::HttpFakeServer m_server;
  std::mutex m_lock;
  std::string m_clientPort = "8200";
  std::string m_image;
  std::string m_ioStatus;
  std::string m_channels, m_capabilities;
  std::vector<std::string> m_puts;
};

}  // namespace fakes
