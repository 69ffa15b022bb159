// The UDP search inside a network namespace of the test's own: a responder on port 69 hears the
// probe on 255.255.255.255 and answers with a 32-byte and a 31-byte reply; the camera's HTTP
// server on port 80 names the model. Only the 32-byte reply is listed, at port 80.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iterator>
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

// Two cameras (127.0.0.2 and 127.0.0.3, on the namespace's loopback) answer the probe, and
// their HTTP ports take the connection and never answer: the search still ends with its wait,
// listing both without a model. It once asked each in turn inside its receive loop, five seconds
// a camera.
TEST(ArecontSearch, CamerasSilentOverHttpKeepTheSearchWithinItsWait) {
  host::HostFolder folder;
  const char* const cameras[] = {"127.0.0.2", "127.0.0.3"};
  std::vector<int> listeners;
  std::vector<platform::DatagramSocket> senders(std::size(cameras));
  for (size_t i = 0; i < std::size(cameras); ++i) {
    in_addr at{};
    ASSERT_EQ(inet_pton(AF_INET, cameras[i], &at), 1);
    // Taken by the kernel's backlog, never accepted: a camera whose HTTP server hangs.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    listeners.push_back(fd);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in http = platform::Ipv4Address(at, 80);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&http), sizeof http), 0) << cameras[i];
    ASSERT_EQ(::listen(fd, 8), 0);
    ASSERT_TRUE(senders[i].Open());
    ASSERT_TRUE(senders[i].Bind(at, 0, false)) << cameras[i];
  }
  platform::DatagramSocket device;
  ASSERT_TRUE(device.Open());
  ASSERT_TRUE(device.Bind(in_addr{htonl(INADDR_ANY)}, arecont::kSearchPort, true));
  std::thread responder([&] {
    char buffer[512];
    const platform::Datagram got = device.ReceiveFrom(buffer, sizeof buffer, platform::Deadline::After(20000));
    if (!got.Ok()) return;
    const std::string reply = "Arecont_Vision-AV2000" + std::string(11, 'x');
    for (platform::DatagramSocket& s : senders) s.SendTo(got.from, reply.data(), reply.size());
  });
  netdev::CDriverModule<CArecontVisionDevice> d(netdev::DefaultLogin{"root", "zeph"});
  constexpr int kWaitMs = 1000;
  int count = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(d.SearchIPCam(kWaitMs, &count), S_OK);
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  responder.join();
  for (int fd : listeners) ::close(fd);
  std::printf("[ measured ] a search of %d ms with two cameras silent over HTTP took %lld ms\n", kWaitMs, ms);
  // Loose for a loaded machine; asking in turn took ten seconds and more.
  EXPECT_LT(ms, kWaitMs + 2000);
  ASSERT_EQ(count, 2);
  for (int i = 0; i < count; ++i) {
    char model[64] = "x", address[64] = "";
    int port = 0;
    d.GetIPCamModelFromSearchEx(i, model, address, &port, nullptr);
    EXPECT_STREQ(model, "");
    EXPECT_STREQ(address, cameras[i]);
    EXPECT_EQ(port, 80);
  }
}

}  // namespace
