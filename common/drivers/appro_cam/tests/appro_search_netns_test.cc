// The broadcast search inside a network namespace of the test's own: a fake device on UDP port
// 8992 hears the probe on 255.255.255.255 and answers with a short datagram, a reply that names a
// third machine and its true reply; only the last is taken and the others do not end the search.
#include <gtest/gtest.h>

#include <memory>

#include "appro_search.h"
#include "appro_test_util.h"
#include "host/stand_in_host.h"
#include "netdev_test/udp_responder.h"

namespace {

using netdev_test::UdpDatagram;
using netdev_test::UdpResponder;

std::string Str(const appro_test::Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(ApproSearch, FoundByBroadcast) {
  host::HostFolder folder;
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "appro_cam.so")) << lib.Error();
  UdpResponder device(
      [](const UdpDatagram&) {
        return std::vector<std::string>{
            Str(appro_test::SearchReply(0x1670, {127, 0, 0, 1}, 8080, 87)),
            Str(appro_test::SearchReply(0x1670, {10, 1, 2, 3}, 80)),
            Str(appro_test::SearchReply(0x1673, {127, 0, 0, 1}, 0x1F90)),
            Str(appro_test::SearchReply(0x1670, {127, 0, 0, 1}, 81, 89)),
        };
      },
      UdpResponder::Options{8992, true});
  ASSERT_GT(device.Port(), 0);

  auto* cam = lib.CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  ASSERT_NE(cam, nullptr);
  int count = -1;
  ASSERT_EQ(cam->SearchIPCam(600, &count), S_OK);
  EXPECT_EQ(count, 1);
  char model[64] = "x", address[64] = "";
  int port = 0;
  cam->GetIPCamModelFromSearch(0, model, address, &port);
  EXPECT_STREQ(address, "127.0.0.1");
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(cam->GetIPCamModelFromSearch(1, model, address, &port), E_FAIL);

  auto probes = device.Received();
  ASSERT_EQ(probes.size(), 1u);
  const auto probe = appro::BuildSearchProbe();
  EXPECT_EQ(probes[0].bytes, std::string(probe.begin(), probe.end()));

  // The list is not emptied by a new search, and the same device is listed once.
  ASSERT_EQ(cam->SearchIPCam(200, &count), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(cam->SearchIPCam(200, nullptr), E_POINTER);
  EXPECT_EQ(cam->Release(), 0u);
}

}  // namespace
