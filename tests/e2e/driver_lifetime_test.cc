// The early drivers (appro, flexwatch, messoa, starvedia) through the lifetime suite.
// In a network namespace of its own (the StarVedia helper and the MESSOA RTSP stream use fixed
// ports).
#include <signal.h>

#include "appro_lifetime_camera.h"
#include "fw_fixtures.h"
#include "lifetime_suite.h"
#include "messoa_camera.h"
#include "rtsp_peer.h"

namespace netdev_lifetime {
namespace {

std::unique_ptr<FakeCamera> FlexWatchCamera() {
  using namespace flexwatch::test;
  const Bytes frame = JpegAsSent(TestData("jpeg_320x240.jpg"));
  std::string part = kPartHeader + std::string(frame.begin(), frame.end());
  return std::make_unique<ScriptedHttpCamera>(
      "/cgi-bin/fwstream.cgi", kOkStatus, part, [](const std::string& path) {
        if (path == "/cgi-bin/fwsysget.cgi") return Page("Version=2.1\r\nModel=1012\r\n");
        if (path == "/asp-get/fwvmdget.asp") return Page("VIDEO_FORMAT_CFG=1\r\nFRAMERATE=3\r\nCAMCOUNT=2\r\n");
        return Page("OK");
      });
}

class MessoaCamera : public FakeCamera {
 public:
  MessoaCamera() {
    fakes::MessoaCameraConfig config;
    config.jpegFrames = fakes::SplitJpegStream(
        ReadBinary(std::string(NETDEV_SOURCE_DIR) + "/common/drivers/appro_cam/tests/testdata/jpeg/testsrc_160x96.jpg"));
    m_camera = std::make_unique<fakes::MessoaCamera>(config);
    m_camera->Start();
  }
  int Port() override { return m_camera->Port(); }
  void EndStream() override { m_camera->DropStreams(); }

 private:
  std::unique_ptr<fakes::MessoaCamera> m_camera;
};

// The MESSOA camera's second MPEG-4 stream, which goes through the host's RTSP client library: the
// pages from the fake camera, the stream from GStreamer's RTSP server on the camera's fixed port
// 8554 (free in the test's network namespace). The client's own thread calls the host.
class MessoaRtspCamera : public FakeCamera {
 public:
  MessoaRtspCamera() : m_peer(Options()) {
    std::string error;
    EXPECT_TRUE(m_peer.Start(&error)) << error;
    m_camera = std::make_unique<fakes::MessoaCamera>(fakes::MessoaCameraConfig{});
    m_camera->Start();
  }
  int Port() override { return m_camera->Port(); }
  void EndStream() override { m_peer.Kill(); }
  void Resume() override {
    if (!m_peer.Running()) m_peer.Restart();
  }
  // The stream is the RTSP server's: frozen, it hangs without closing whatever the mode, and the
  // RTSP client is left waiting inside its read.
  bool OverTcp() const override { return false; }
  void Turn(HostileProxy::Mode) override { m_peer.Freeze(); }
  bool WaitUntilHostile(int) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return m_peer.Running();
  }

 private:
  static netdev_test::RtspPeerOptions Options() {
    netdev_test::RtspPeerOptions options;
    options.user = "admin";
    options.password = "secret";
    options.port = 8554;
    return options;
  }
  netdev_test::RtspPeer m_peer;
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
  ~StarVediaHelper() override { Resume(); }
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
  std::string m_log;
  pid_t m_held = -1;
};

const DriverCase kDrivers[] = {
    {"appro", "appro_cam.so", "Admin", "5172", nullptr, CODEC_MJPEG,
     [](const std::string&) { return ApproCamera(); }},
    {"flexwatch", "flexwatch_cam.so", "root", "zeph", "FlexWATCH - FW-1200", CODEC_MJPEG,
     [](const std::string&) { return FlexWatchCamera(); }},
    {"messoa", "messoa_cam.so", "admin", "secret", "NCB855(MJPEG)", CODEC_MJPEG,
     [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<MessoaCamera>(); }},
    {"messoa_rtsp", "messoa_cam.so", "admin", "secret", "NCB855(MPEG4_2)", CODEC_MPEG4,
     [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<MessoaRtspCamera>(); }, true},
    {"starvedia", "starvedia_cam.so", "", "", nullptr, CODEC_MPEG4,
     [](const std::string& folder) -> std::unique_ptr<FakeCamera> { return std::make_unique<StarVediaHelper>(folder); }},
};

INSTANTIATE_TEST_SUITE_P(EveryDriver, DriverLifetime, ::testing::ValuesIn(kDrivers), CaseName);

}  // namespace
}  // namespace netdev_lifetime
