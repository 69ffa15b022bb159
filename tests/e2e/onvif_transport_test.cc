// Every ONVIF driver, loaded as a host loads it with the recording RTSP client, against the fake
// ONVIF device whose stream URI leads to GStreamer's RTSP server through a relay that loses every
// UDP datagram (a camera behind a firewall): the stream opens over UDP, SETUP and PLAY succeed,
// and no frame comes. Counted at the camera: the UDP sessions a driver opened before its first
// frame. A host that asked for UDP gets its picture after one silent session, whichever framework
// the driver is built on (three made it wait three client time-outs); a host that asked for RTSP
// over TCP gets no UDP session at all (a driver that lost the host's choice let the client try UDP
// first). Either way the picture comes at the fallback's pace and flows on at the camera's: the
// first frame within about 6 s of Connect (one silent session is a client time-out of 5 s), and
// from then on no second with more than twice the camera's 25 frames and no gap over a second (a
// wait on the client's thread held the frames back and handed them on in one burst). Each row
// prints its time from Connect to the first frame and the most frames in one second. And every
// ONVIF driver through a relay that keeps UDP, whose stream is cut off for a while: what the host
// hears of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "devbase/netdev_interfaces.h"
#include "fake_onvif_device.h"
#include "host/stand_in_host.h"
#include "onvif_drivers.h"
#include "rtsp_peer.h"
#include "udp_losing_relay.h"

namespace {

using netdev_test::OnvifDriver;
using Clock = std::chrono::steady_clock;

// The camera's rate (the RTSP server's test source), and the promises the host is given.
constexpr int kCameraFps = 25;
constexpr double kFirstFrameSeconds = 8.0;  // about 6 s, on a loaded machine
constexpr int kMostFramesASecond = 2 * kCameraFps;
constexpr int kLongestGapMs = 1000;
// How long the flow is watched after the first frame.
constexpr int kWatchMs = 4000;

struct Flow {
  int mostInASecond = 0;
  long long longestGapMs = 0;
};

// The most video frames within any one second, and the longest gap between two of them.
Flow FlowOf(const std::vector<host::FrameRecord>& frames) {
  std::vector<Clock::time_point> at;
  for (const host::FrameRecord& f : frames)
    if (f.kind != FRAME_AUDIO) at.push_back(f.at);
  Flow flow;
  size_t begin = 0;
  for (size_t i = 0; i < at.size(); ++i) {
    while (at[i] - at[begin] >= std::chrono::seconds(1)) ++begin;
    flow.mostInASecond = std::max(flow.mostInASecond, static_cast<int>(i - begin + 1));
    if (i > 0)
      flow.longestGapMs =
          std::max<long long>(flow.longestGapMs,
                              std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]).count());
  }
  return flow;
}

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

  // The case's driver object, loaded as a host loads it with the recording client and the host's
  // transport, for the camera whose stream URI leads through relay; nullptr when there is none.
  IQVNetDevSrcCtrl* Load(const Case& c, const netdev_test::UdpLosingRelay& relay) {
    netdev_test::FakeOnvifIdentity id;
    id.streamUri = "rtsp://127.0.0.1:" + std::to_string(relay.Port()) + "/h264";
    id.profiles = {{"MainStream", "Profile_1", "H264", 320, 240, 25, "5.0"},
                   {"SubStream", "Profile_2", "H264", 320, 240, 25, "3.0"}};
    m_camera.SetIdentity(id);
    if (!m_lib.Load(host::BinFolder() + c.driver.library + ".so")) {
      ADD_FAILURE() << m_lib.Error();
      return nullptr;
    }
    auto* device = m_lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    if (!device) return nullptr;
    std::string client = host::BinFolder() + "rtsp_client.so";
    device->LoadRTSPClient(client.data());
    device->SetRTSPTransport(c.transport);
    return device;
  }
  HRESULT Connect(IQVNetDevSrcCtrl* device, const Case& c) {
    std::string address = "127.0.0.1", user = "admin", password = "pw", model = c.driver.model;
    return device->Connect(m_rec.Context(), address.data(), 1, m_camera.Port(), user.data(), password.data(), 1,
                           CODEC_H264, model.data());
  }

  host::HostFolder m_folder;
  host::CallbackRecorder m_rec;
  netdev_test::FakeOnvifDevice m_camera;
  host::DriverLibrary m_lib;
};
std::unique_ptr<netdev_test::RtspPeer> OnvifSilentUdp::s_rtsp;

TEST_P(OnvifSilentUdp, UdpSessionsBeforeTheFirstFrame) {
  const Case& c = GetParam();
  ASSERT_TRUE(s_rtsp) << "GStreamer's RTSP server did not start";
  netdev_test::UdpLosingRelay relay(s_rtsp->Port());
  ASSERT_NE(relay.Port(), 0);
  IQVNetDevSrcCtrl* device = Load(c, relay);
  ASSERT_NE(device, nullptr);
  const Clock::time_point start = Clock::now();
  const HRESULT connected = Connect(device, c);
  EXPECT_EQ(connected, S_OK);
  if (connected == S_OK) {
    EXPECT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    // Waited for past the promise, so a late frame still shows how late.
    const bool framed = m_rec.WaitForFrames(1, 30000);
    const std::vector<host::FrameRecord> early = m_rec.Frames();
    const Clock::time_point first = early.empty() ? Clock::now() : early.front().at;
    const double took = std::chrono::duration<double>(first - start).count();
    if (framed) std::this_thread::sleep_until(first + std::chrono::milliseconds(kWatchMs));
    const Flow flow = FlowOf(m_rec.Frames());
    const int udp = relay.UdpSessions(), sessions = relay.Sessions();
    std::printf("%-15s host transport %d: first frame %.2f s after Connect, %d UDP of %d RTSP sessions, at most %d "
                "frames in one second, longest gap %lld ms\n",
                c.driver.library, c.transport, took, udp, sessions, flow.mostInASecond, flow.longestGapMs);
    EXPECT_TRUE(framed);
    EXPECT_LE(took, kFirstFrameSeconds);
    EXPECT_LE(flow.mostInASecond, kMostFramesASecond) << "frames held back and handed on in one burst";
    EXPECT_LE(flow.longestGapMs, kLongestGapMs);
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

// Every ONVIF driver streaming over TCP while its stream is cut off for 12 s (each connection to
// the RTSP server closed as soon as it is taken; the camera's SOAP service answers throughout, and
// UDP arrives): the host hears that the stream is lost (82), as often as the driver finds it still
// gone, and never a client error (80), and frames come again once the cut is over. The drivers
// that empty the client's URLs after a reopen that failed had their client try no URL at all, and
// the host heard 80 ("no usable URL") once in the cut. (onvif_cam also reports each SOAP
// exchange's outcome, 0 or 92, on the same callback.)
class OnvifStreamCut : public OnvifSilentUdp {};

TEST_P(OnvifStreamCut, TheHostHearsTheStreamLostAndFramesComeAgain) {
  const Case& c = GetParam();
  ASSERT_TRUE(s_rtsp) << "GStreamer's RTSP server did not start";
  netdev_test::UdpLosingRelay relay(s_rtsp->Port(), false);
  ASSERT_NE(relay.Port(), 0);
  IQVNetDevSrcCtrl* device = Load(c, relay);
  ASSERT_NE(device, nullptr);
  if (Connect(device, c) != S_OK) {
    device->Release();
    FAIL() << "Connect failed";
  }
  EXPECT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  EXPECT_TRUE(m_rec.WaitForFrames(10, 30000));
  relay.Cut(true);
  std::this_thread::sleep_for(std::chrono::seconds(12));
  relay.Cut(false);
  const Clock::time_point back = Clock::now();
  const auto framesSince = [&] {
    const std::vector<host::FrameRecord> frames = m_rec.Frames();
    return std::count_if(frames.begin(), frames.end(), [&](const host::FrameRecord& f) { return f.at > back; });
  };
  const bool again = m_rec.WaitFor([&] { return framesSince() >= 2; }, 30000);
  const double took = std::chrono::duration<double>(Clock::now() - back).count();
  std::string codes;
  int lost = 0, clientErrors = 0;
  for (const host::StatusRecord& st : m_rec.Statuses()) {
    codes += (codes.empty() ? "" : " ") + std::to_string(st.code);
    lost += st.code == NETDEV_STATUS_CONNECT_FAILED;
    clientErrors += st.code == NETDEV_STATUS_RTSP_ERROR;
  }
  std::printf("%-15s statuses of the cut: %s; frames again %.2f s after it\n", c.driver.library, codes.c_str(), took);
  EXPECT_GE(lost, 1) << "the host never heard of the cut";
  EXPECT_EQ(clientErrors, 0) << "a client error for a cut stream: " << codes;
  EXPECT_TRUE(again) << "no frames once the cut was over";
  device->Disconnect();
  device->Release();
}

std::vector<Case> TcpCases() {
  std::vector<Case> out;
  for (const OnvifDriver& d : netdev_test::kOnvifDrivers) out.push_back({d, 1, 0});
  return out;
}

INSTANTIATE_TEST_SUITE_P(EveryOnvifDriver, OnvifStreamCut, ::testing::ValuesIn(TcpCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.driver.library); });

}  // namespace
