// Every ONVIF driver, loaded as a host loads it with the recording RTSP client, against the fake
// ONVIF device whose stream URI leads to GStreamer's RTSP server through a relay that loses every
// UDP datagram (a camera behind a firewall): the stream opens over UDP, SETUP and PLAY succeed,
// and no frame comes. Counted at the camera: the UDP sessions a driver opened before its first
// frame. A host that asked for UDP gets its picture after one silent session, whichever framework
// the driver is built on (three made it wait three client time-outs); a host that asked for RTSP
// over TCP gets no UDP session at all (a driver that lost the host's choice let the client try UDP
// first). Each row prints its time from Connect to the first frame.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "devbase/netdev_interfaces.h"
#include "fake_onvif_device.h"
#include "host/stand_in_host.h"
#include "onvif_drivers.h"
#include "rtsp_peer.h"
#include "udp_losing_relay.h"

namespace {

using netdev_test::OnvifDriver;

struct Case {
  OnvifDriver driver;
  int transport;    // the host's SetRTSPTransport
  int udpSessions;  // UDP sessions before the first frame
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.driver.library << " transport " << c.transport; }

std::vector<Case> Cases() {
  std::vector<Case> out;
  for (const OnvifDriver& d : netdev_test::kOnvifDrivers) {
    out.push_back({d, 0, 1});
    out.push_back({d, 1, 0});
  }
  return out;
}

class OnvifSilentUdp : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    s_rtsp = std::make_unique<netdev_test::RtspPeer>();
    std::string error;
    if (!s_rtsp->Start(&error)) {
      std::fprintf(stderr, "RTSP server: %s\n", error.c_str());
      s_rtsp.reset();
    }
  }
  static void TearDownTestSuite() { s_rtsp.reset(); }
  static std::unique_ptr<netdev_test::RtspPeer> s_rtsp;

  host::HostFolder m_folder;
  host::CallbackRecorder m_rec;
};
std::unique_ptr<netdev_test::RtspPeer> OnvifSilentUdp::s_rtsp;

TEST_P(OnvifSilentUdp, UdpSessionsBeforeTheFirstFrame) {
  const Case& c = GetParam();
  ASSERT_TRUE(s_rtsp) << "GStreamer's RTSP server did not start";
  netdev_test::UdpLosingRelay relay(s_rtsp->Port());
  ASSERT_NE(relay.Port(), 0);
  netdev_test::FakeOnvifDevice camera;
  netdev_test::FakeOnvifIdentity id;
  id.streamUri = "rtsp://127.0.0.1:" + std::to_string(relay.Port()) + "/h264";
  id.profiles = {{"MainStream", "Profile_1", "H264", 320, 240, 25, "5.0"},
                 {"SubStream", "Profile_2", "H264", 320, 240, 25, "3.0"}};
  camera.SetIdentity(id);

  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + c.driver.library + ".so")) << lib.Error();
  auto* device = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(device, nullptr);
  std::string client = host::BinFolder() + "rtsp_client.so";
  std::string address = "127.0.0.1", user = "admin", password = "pw", model = c.driver.model;
  device->LoadRTSPClient(client.data());
  device->SetRTSPTransport(c.transport);
  const auto start = std::chrono::steady_clock::now();
  const HRESULT connected = device->Connect(m_rec.Context(), address.data(), 1, camera.Port(), user.data(),
                                            password.data(), 1, CODEC_H264, model.data());
  EXPECT_EQ(connected, S_OK);
  if (connected == S_OK) {
    EXPECT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    // Loose: a silent session costs one client time-out, and the machine may be loaded.
    const bool framed = m_rec.WaitForFrames(1, 60000);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int udp = relay.UdpSessions(), sessions = relay.Sessions();
    std::printf("%-15s host transport %d: first frame %.2f s after Connect, %d UDP of %d RTSP sessions\n",
                c.driver.library, c.transport, took, udp, sessions);
    EXPECT_TRUE(framed);
    EXPECT_EQ(udp, c.udpSessions);
  }
  device->Disconnect();
  device->Release();
}

INSTANTIATE_TEST_SUITE_P(EveryOnvifDriver, OnvifSilentUdp, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.driver.library) + "_transport" +
                                  std::to_string(info.param.transport);
                         });

}  // namespace
