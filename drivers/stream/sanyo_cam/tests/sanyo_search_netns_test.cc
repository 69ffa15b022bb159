// The broadcast discovery inside a network namespace of the test's own: a responder on UDP port
// 10001 hears the 512-byte request on 255.255.255.255 and answers to port 10000 with a good reply,
// replies of 511 and 513 bytes and one whose lengths reach past its end; only the good one is
// listed, at the sender's address and the HTTP port it names.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/driver_module.h"
#include "host/stand_in_host.h"
#include "platform/datagram.h"
#include "sanyo_device.h"

namespace {

std::string Reply(int port, size_t n, size_t m, const std::string& name, size_t size = 512,
                  size_t nameLength = 0) {
  std::string d(size, '\0');
  auto put16 = [&](size_t at, size_t v) {
    if (at + 1 >= d.size()) return;
    d[at] = static_cast<char>(v >> 8);
    d[at + 1] = static_cast<char>(v);
  };
  put16(51, static_cast<size_t>(port));
  put16(53, n);
  put16(55 + n, m);
  put16(57 + n + m, nameLength ? nameLength : name.size() + 1);
  if (59 + n + m + name.size() <= d.size()) d.replace(59 + n + m, name.size(), name);
  return d;
}

TEST(SanyoSearch, ListsTheWholeRepliesOnly) {
  host::HostFolder folder;
  platform::DatagramSocket camera, answers;
  ASSERT_TRUE(camera.Open());
  ASSERT_TRUE(camera.Bind(in_addr{htonl(INADDR_ANY)}, sanyo::kDiscoveryPort, true));
  ASSERT_TRUE(answers.Open());
  ASSERT_TRUE(answers.Bind(in_addr{htonl(INADDR_LOOPBACK)}, 0));
  std::vector<std::string> requests;
  std::thread responder([&] {
    for (;;) {
      char buffer[1024];
      const platform::Datagram got =
          camera.ReceiveFrom(buffer, sizeof buffer, platform::Deadline::After(20000));
      if (!got.Ok()) return;
      requests.emplace_back(buffer, got.count);
      sockaddr_in to = got.from;
      to.sin_port = htons(sanyo::kDiscoveryReplyPort);
      for (const std::string& r :
           {Reply(81, 3, 2, "VA-50LAN", 511), Reply(81, 3, 2, "VA-50LAN", 513),
            Reply(81, 0, 0, "LONG", 512, 500), Reply(81, 470, 0, "X"), Reply(8080, 6, 4, "VCC-HD2100")})
        answers.SendTo(to, r.data(), r.size());
    }
  });
  netdev::CDriverModule<sanyo::CSanyoDevice> d(folder.Path() + "sanyo_cam.ini");
  int count = -1;
  const HRESULT hr = d.SearchIPCam(0, &count);
  camera.Shutdown();
  responder.join();
  EXPECT_EQ(hr, S_OK);
  ASSERT_EQ(requests.size(), 1u);
  const auto expected = sanyo::DiscoveryRequest();
  EXPECT_EQ(requests[0], std::string(expected.begin(), expected.end()));
  ASSERT_EQ(count, 1);
  char model[64] = "", address[64] = "";
  int port = 0;
  d.GetIPCamModelFromSearch(0, model, address, &port);
  EXPECT_STREQ(model, "SANYO - VCC-HD2100");
  EXPECT_STREQ(address, "127.0.0.1");
  EXPECT_EQ(port, 8080);
}

}  // namespace
