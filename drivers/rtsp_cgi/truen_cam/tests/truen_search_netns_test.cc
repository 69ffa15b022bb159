// The LAN search inside a network namespace of the test's own: a responder on UDP port 64988
// hears the 24-byte request on 255.255.255.255 and answers by broadcast to port 64988 (where the
// driver listens) with a reply of 95 bytes, one naming an Xvision device and a good one; only the
// good one is listed, at the sender's address and the reply's port.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_module.h"
#include "host/stand_in_host.h"
#include "platform/datagram.h"
#include "truen_device.h"

namespace {

std::vector<uint8_t> Reply(size_t size, const std::string& name, uint32_t port) {
  std::vector<uint8_t> d(size, 0);
  for (int i = 0; i < 4; ++i) d[52 + i] = static_cast<uint8_t>(port >> (8 * i));
  std::memcpy(d.data() + 64, name.data(), std::min(name.size(), size - 64));
  return d;
}

TEST(TruenSearch, ListsTheGoodReplyAtItsSender) {
  host::HostFolder folder;
  platform::DatagramSocket device;
  ASSERT_TRUE(device.Open());
  ASSERT_TRUE(device.SetBroadcast());
  ASSERT_TRUE(device.Bind(in_addr{htonl(INADDR_ANY)}, truen::kSearchPort, true));
  // The answers leave from an address of the namespace's own (a broadcast from an unbound socket
  // on lo carries no source address).
  platform::DatagramSocket answers;
  ASSERT_TRUE(answers.Open());
  ASSERT_TRUE(answers.SetBroadcast());
  ASSERT_TRUE(answers.Bind(in_addr{htonl(INADDR_LOOPBACK)}, 0));
  std::vector<std::vector<uint8_t>> requests;
  std::thread responder([&] {
    for (;;) {
      uint8_t buffer[512];
      const platform::Datagram got = device.ReceiveFrom(buffer, sizeof buffer, platform::Deadline::After(20000));
      if (!got.Ok()) return;
      if (got.count != 24) continue;  // its own answers come back to it
      requests.emplace_back(buffer, buffer + got.count);
      const sockaddr_in to = platform::Ipv4Address(in_addr{htonl(INADDR_BROADCAST)}, truen::kSearchPort);
      for (const auto& r : {Reply(95, "Truen TCAM-1", 81), Reply(96, "Truen Xvision X1", 82),
                            Reply(96, "Truen TCAM-570", 8080)})
        answers.SendTo(to, r.data(), r.size());
    }
  });
  netdev::CDriverModule<truen::CTruenDevice> d(netdev::DefaultLogin{"admin", "9507"});
  int count = -1;
  const HRESULT hr = d.SearchIPCam(0, &count);
  device.Shutdown();
  responder.join();
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(requests.size(), 1u);
  const auto expected = truen::SearchRequest();
  EXPECT_EQ(requests[0], std::vector<uint8_t>(expected.begin(), expected.end()));
  ASSERT_EQ(count, 1);
  char model[64] = "", address[64] = "";
  int port = 0;
  d.GetIPCamModelFromSearch(0, model, address, &port);
  EXPECT_STREQ(model, "TRUEN - TCAM-570");
  EXPECT_STREQ(address, "127.0.0.1");
  EXPECT_EQ(port, 8080);
}

}  // namespace
