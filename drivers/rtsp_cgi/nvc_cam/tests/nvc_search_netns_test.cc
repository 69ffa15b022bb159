// The LAN search inside a network namespace of the test's own: a responder on UDP port 6666 hears
// the probe on 255.255.255.255 and answers to port 6667 with a good reply, one with a wrong
// signature and a 512-character datagram; only the good one is listed, at the sender's address.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/driver_module.h"
#include "host/stand_in_host.h"
#include "nvc_device.h"
#include "nvc_test_util.h"
#include "platform/datagram.h"

namespace {

using nvc_test::Reply;

TEST(NvcSearch, ListsTheGoodReplyOnly) {
  host::HostFolder folder;
  platform::DatagramSocket device, answers;
  ASSERT_TRUE(device.Open());
  ASSERT_TRUE(device.Bind(in_addr{htonl(INADDR_ANY)}, nvc::kSearchPort, true));
  ASSERT_TRUE(answers.Open());
  ASSERT_TRUE(answers.Bind(in_addr{htonl(INADDR_LOOPBACK)}, 0));
  std::vector<std::string> probes;
  std::thread responder([&] {
    for (;;) {
      char buffer[512];
      const platform::Datagram got = device.ReceiveFrom(buffer, sizeof buffer, platform::Deadline::After(20000));
      if (!got.Ok()) return;
      probes.emplace_back(buffer, got.count);
      sockaddr_in to = got.from;
      to.sin_port = htons(nvc::kReplyPort);
      for (const std::string& r : {Reply("NVC,a,NVC-HD3100,b,c,d,8080", 0xBA), std::string(512, 'A'),
                                   Reply("NVC,a,NVC-HD3100,b,c,d,8080")})
        answers.SendTo(to, r.data(), r.size());
    }
  });
  netdev::CDriverModule<nvc::CNvcDevice> d(netdev::DefaultLogin{"Admin", "9507"});
  int count = -1;
  const HRESULT hr = d.SearchIPCam(0, &count);
  device.Shutdown();
  responder.join();
  EXPECT_EQ(hr, S_OK);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0], std::string(nvc::kSearchProbe));
  ASSERT_EQ(count, 1);
  char model[64] = "", address[64] = "";
  int port = 0;
  d.GetIPCamModelFromSearch(0, model, address, &port);
  EXPECT_STREQ(model, "NVC - HD3100");
  EXPECT_STREQ(address, "127.0.0.1");
  EXPECT_EQ(port, 8080);
}

}  // namespace
