// stardot_cam's broadcast search inside a network namespace of the test's own: a responder on UDP
// port 7364 hears the one-byte probe and answers for three cameras, one of another maker; the
// search lists the other two at the responder's address, port 80, and ends 3 s after the last.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "common/driver_module.h"
#include "host/stand_in_host.h"
#include "netdev_test/udp_responder.h"
#include "stardot_device.h"

namespace {

using Device = netdev::CObjectLifetime<stardot::CStarDotDevice>;
using netdev_test::UdpDatagram;
using netdev_test::UdpResponder;

struct Found {
  std::string model, address;
  int port;
};

std::vector<Found> Listed(Device& d) {
  std::vector<Found> out;
  for (int i = 0;; ++i) {
    char model[128] = "", address[128] = "";
    int port = 0;
    if (d.GetIPCamModelFromSearch(i, model, address, &port) == E_FAIL) break;
    out.push_back({model, address, port});
  }
  return out;
}

// The base's list holds one entry per address and port, so each row is a camera of its own (a
// fresh device), answering with the replies of the row in order.
TEST(StarDotSearch, RepliesOfTheMakerAndWithoutOneAreListed) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    const char* listed;  // nullptr: nothing listed
  } cases[] = {
      {"maker and model", {"StarDot/NetCamSC-IR 1.0"}, "StarDot - NetCamSC"},
      {"another maker", {"Other/NetCamSC-IR"}, nullptr},
      {"no maker", {"NetCamXL-2 x"}, "StarDot - NetCamXL"},
      {"bad replies before a good one", {"", "-", "Other/NetCamSC-IR", "NetCamXL-2"}, "StarDot - NetCamXL"},
  };
  host::HostFolder folder;
  const std::string ini = folder.Path() + "stardot_cam.ini";
  std::ofstream(ini) << "[brand]\nname=StarDot\nmanufacturer_name=StarDot\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdpResponder cameras([&](const UdpDatagram&) { return c.replies; },
                         UdpResponder::Options{stardot::kSearchPort, true});
    ASSERT_GT(cameras.Port(), 0);
    Device d;
    d.SetIniPath(ini);
    int count = -1;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(d.SearchIPCam(0, &count), S_OK);
    // The search ends once the cameras have been quiet for its wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(stardot::kSearchQuietMs));
    const auto listed = Listed(d);
    EXPECT_EQ(count, c.listed ? 1 : 0);
    ASSERT_EQ(listed.size(), c.listed ? 1u : 0u);
    if (c.listed) {
      EXPECT_EQ(listed[0].model, c.listed);
      EXPECT_EQ(listed[0].address, "127.0.0.1");
      EXPECT_EQ(listed[0].port, 80);
    }
    const auto probes = cameras.Received();
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].bytes, std::string(1, '\0'));
  }
}

TEST(StarDotSearch, NoReplyEndsAfterTheQuietTime) {
  host::HostFolder folder;
  Device d;
  d.SetIniPath(folder.Path() + "none.ini");
  int count = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(d.SearchIPCam(0, &count), S_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(stardot::kSearchQuietMs));
  EXPECT_EQ(count, 0);
}

}  // namespace
