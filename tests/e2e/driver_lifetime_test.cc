// The early drivers (appro, flexwatch, messoa, starvedia) through the lifetime suite.
// In a network namespace of its own (the StarVedia helper and the MESSOA RTSP stream use fixed
// ports).
#include <signal.h>

#include "lifetime_cameras.h"
#include "lifetime_suite.h"
#include "messoa_camera.h"
#include "platform/udp_loopback.h"
#include "rtsp_peer_camera.h"

namespace netdev_lifetime {
namespace {

// The MESSOA camera's second MPEG-4 stream, which goes through the host's RTSP client library: the
// pages from the fake camera, the stream from GStreamer's RTSP server on the camera's fixed port
// 8554 (free in the test's network namespace). The client's own thread calls the host.
class MessoaRtspCamera : public RtspPeerCamera {
 public:
  MessoaRtspCamera() : RtspPeerCamera(Options()) {
    m_camera = std::make_unique<fakes::MessoaCamera>(fakes::MessoaCameraConfig{});
    m_camera->Start();
  }
  int Port() override { return m_camera->Port(); }

 private:
  static netdev_test::RtspPeerOptions Options() {
    netdev_test::RtspPeerOptions options;
    options.user = "admin";
    options.password = "secret";
    options.port = 8554;
    return options;
  }
  std::unique_ptr<fakes::MessoaCamera> m_camera;
};

// The stand-in helper program, which the driver starts itself; its stream ends when it is held.
class StarVediaHelper : public FakeCamera {
 public:
  explicit StarVediaHelper(const std::string& folder) : m_log(folder + "helper.log") {
    ::setenv("STARVEDIA_HELPER_TS",
             (std::string(NETDEV_SOURCE_DIR) +
              "/common/drivers/starvedia_cam/tests/testdata/testsrc_352x288_mpeg4_mp2.ts")
                 .c_str(),
             1);
    ::setenv("STARVEDIA_HELPER_LOG", m_log.c_str(), 1);
  }
  ~StarVediaHelper() override {
    Resume();
    platform::CloseFd(m_silent);
  }
  // Before a Connect, a silent helper holds the helper's port (so the one the driver starts ends
  // at once): it takes the requests and answers none, whatever the mode.
  int TurnBeforeConnect(HostileProxy::Mode) override {
    m_silent = platform::UdpBindLoopback(kHelperPort);
    EXPECT_GE(m_silent, 0);
    return Port();
  }
  bool WaitUntilConnectMeetsHostile(int timeoutMs) override {
    return m_silent >= 0 && platform::WaitReadableOrWoken(m_silent, -1, static_cast<uint32_t>(timeoutMs)) == 1;
  }
  void Resume() override {
    if (m_held > 0) ::kill(m_held, SIGCONT);
    m_held = -1;
  }
  int Port() override { return 80; }
  // The helper speaks datagrams on loopback: held, it is silent whatever the mode.
  bool OverTcp() const override { return false; }
  void Turn(HostileProxy::Mode) override { EndStream(); }
  bool WaitUntilHostile(int) override {
    // Nothing tells when the driver is waiting on the held helper; a moment suffices for it to
    // be inside a wait of its stream or of an exchange.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return m_held > 0;
  }
  void EndStream() override {
    std::ifstream in(m_log);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("pid ", 0) == 0) m_held = std::atoi(line.c_str() + 4);
    if (m_held > 0) ::kill(m_held, SIGSTOP);
  }

 private:
  static constexpr uint16_t kHelperPort = 6037;
  std::string m_log;
  pid_t m_held = -1;
  int m_silent = -1;
};

const DriverCase kDrivers[] = {
    ApproCase(),
    FlexWatchCase(),
    MessoaCase(),
    {"messoa_rtsp", "messoa_cam.so", "admin", "secret", "NCB855(MPEG4_2)", CODEC_MPEG4,
     [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<MessoaRtspCamera>(); }, true},
    {"starvedia", "starvedia_cam.so", "", "", nullptr, CODEC_MPEG4,
     [](const std::string& folder) -> std::unique_ptr<FakeCamera> { return std::make_unique<StarVediaHelper>(folder); }},
};

INSTANTIATE_TEST_SUITE_P(EveryDriver, DriverLifetime, ::testing::ValuesIn(kDrivers), CaseName);

}  // namespace
}  // namespace netdev_lifetime
