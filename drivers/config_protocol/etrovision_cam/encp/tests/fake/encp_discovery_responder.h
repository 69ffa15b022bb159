// A fake encp search responder, for tests inside a network namespace: answers each "ADCT" search on
// the device port with the datagrams the test set, built from device descriptions or given raw.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/udp_responder.h"

namespace netdev_test {

// One device's description (reply type 5) as the devices lay it out.
struct EncpDescription {
  uint8_t version = 4;
  uint8_t type = 5;
  std::array<uint8_t, 6> mac = {0x00, 0x0F, 0x7C, 0x01, 0x02, 0x03};
  uint8_t mode = 1;  // on the wire: 0 DHCP, 1 fixed address, 2 PPPoE
  std::string model = "VS011";
  std::string text2 = "YOKO";
  std::string text3;
  std::array<uint8_t, 16> addresses = {192, 168, 0, 20, 255, 255, 255, 0, 192, 168, 0, 1, 192, 168, 0, 1};
  std::string pppoeUser;
  std::string pppoePassword;
  std::string pppoeText3;
  uint32_t value32 = 0;
  uint8_t value8 = 0;
  std::array<uint8_t, 4> address2 = {0, 0, 0, 0};
  uint8_t status = 0;
  uint32_t httpPort = 80;
};

// The reply's bytes; its length field counts them all.
std::string EncpDescriptionBytes(const EncpDescription& d);

class EncpDiscoveryResponder {
 public:
  // Binds 0.0.0.0 at port (the devices' 32154 by default): only inside a network namespace.
  explicit EncpDiscoveryResponder(int port = 32154);
  // The datagrams that answer every following search, in order.
  void SetReplies(std::vector<std::string> replies);
  std::vector<UdpDatagram> Received() { return m_udp->Received(); }
  bool WaitForSearches(size_t count, int timeoutMs = 10000) { return m_udp->WaitForDatagrams(count, timeoutMs); }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_replies;
  std::unique_ptr<UdpResponder> m_udp;  // last: its thread stops before the replies go
};

}  // namespace netdev_test
