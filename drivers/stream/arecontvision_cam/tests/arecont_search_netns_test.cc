// The UDP search inside a network namespace of the test's own: a responder on port 69 hears the
// probe on 255.255.255.255 and answers with a 32-byte and a 31-byte reply; the camera's HTTP
// server on port 80 names the model. Only the 32-byte reply is listed, at port 80.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "arecont_device.h"
#include "arecont_texts.h"
#include "fake_arecont_camera.h"
#include "host/stand_in_host.h"
#include "platform/datagram.h"

namespace {

TEST(ArecontSearch, ListsRepliesOf32BytesAndMore) {
  host::HostFolder folder;
  fakes::ArecontConfig cfg;
  cfg.modelToken = "3155";
  cfg.registerValue = 2;
  fakes::ArecontCamera http(cfg, 80);
  platform::DatagramSocket device;
  ASSERT_TRUE(device.Open());
  ASSERT_TRUE(device.Bind(in_addr{htonl(INADDR_ANY)}, arecont::kSearchPort, true));
  std::vector<std::string> probes;
  std::thread responder([&] {
    for (;;) {
      char buffer[512];
      const platform::Datagram got = device.ReceiveFrom(buffer, sizeof buffer, platform::Deadline::After(20000));
      if (!got.Ok()) return;
      probes.emplace_back(buffer, got.count);
      const std::string sig = "Arecont_Vision-AV2000";
      for (const std::string& r : {sig + std::string(10, 'x'), sig + std::string(11, 'y')})
        device.SendTo(got.from, r.data(), r.size());
    }
  });
  netdev::CDriverModule<CArecontVisionDevice> d(netdev::DefaultLogin{"root", "zeph"});
  int count = -1;
  const HRESULT hr = d.SearchIPCam(0, &count);
  device.Shutdown();
  responder.join();
  EXPECT_EQ(hr, S_OK);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0], std::string(arecont::kSearchProbe));
  ASSERT_EQ(count, 1);
  char model[64] = "", address[64] = "", extra[64] = "x";
  int port = 0;
  EXPECT_TRUE(SUCCEEDED(d.GetIPCamModelFromSearchEx(0, model, address, &port, extra)));
  EXPECT_STREQ(model, "Arecont Vision - AV3155AI");
  EXPECT_STREQ(address, "127.0.0.1");
  EXPECT_EQ(port, 80);
  EXPECT_STREQ(extra, "");
  EXPECT_EQ(http.RequestLines().front(), "GET /get?model HTTP/1.1");
}

}  // namespace
