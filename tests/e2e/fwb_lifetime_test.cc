// Framework B's drivers through the lifetime suite: panasonic_cam_v3 streaming the camera's own
// MJPEG over HTTP (the base's stream threads) and H.264 by the description file's RTSP path,
// bosch_cam streaming by its description file's RTSP path, and the framework's INI-driven class
// streaming by its ONVIF layer (the test driver); the RTSP rows through the host's RTSP client
// library, whose own thread calls the driver.
// In a network namespace of its own (the RTSP server of panasonic_cam_v3 listens on its fixed
// port 554).
#include <atomic>
#include <thread>

#include "fake_onvif_device.h"
#include "fake_panasonic_camera.h"
#include "fake_rcp_server.h"
#include "rtsp_peer_camera.h"

namespace netdev_lifetime {
namespace {

using netdev_test::FakePanasonicCamera;

// The maker's camera with its multipart MJPEG stream: a part every 10 ms on every open stream.
class PanasonicCamera : public FakeCamera {
 public:
  PanasonicCamera() {
    const std::string part = FakePanasonicCamera::Part("image/jpeg", FakePanasonicCamera::Jpeg(640, 480, 3000));
    m_camera.SetVideoStream(part);
    m_pusher = std::thread([this, part] {
      while (!m_stop) {
        m_camera.PushVideo(part);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~PanasonicCamera() override {
    m_stop = true;
    m_pusher.join();
  }
  int Port() override { return m_camera.Port(); }
  void EndStream() override { m_camera.DropAll(); }

 private:
  FakePanasonicCamera m_camera;
  std::atomic<bool> m_stop{false};
  std::thread m_pusher;
};

// The same camera streaming H.264 over RTSP: the pages from the fake, the stream from the RTSP
// server on the camera's fixed port under the description file's H.264 path.
class PanasonicRtspCamera : public RtspPeerCamera {
 public:
  PanasonicRtspCamera() : RtspPeerCamera(Options()) {}
  int Port() override { return m_camera.Port(); }

 private:
  static netdev_test::RtspPeerOptions Options() {
    netdev_test::RtspPeerOptions options;
    options.port = 554;
    options.aliases = {{"/MediaInput/h264", "/h264"}};
    return options;
  }
  FakePanasonicCamera m_camera;
};

// The RCP page tells the model and the RTSP port, which is a hostile proxy's in front of the RTSP
// server; the description file names the stream "rtsp_tunnel". The row streams RTSP over TCP, so
// the media goes through the proxy too: silent and trickling drop the stream and meet the
// client's next connection, mid-stream leaves the client waiting inside a packet.
class BoschCamera : public RtspPeerCamera {
 public:
  BoschCamera() : RtspPeerCamera(Options()), m_rtsp(m_peer.Port(), HostileCamera::kTrickleGapMs) {
    m_rcp.SetValue("0x097c", "str", "NBN-832");
    m_rcp.SetValue("0x00bc", "str", "00:10:7f:aa:bb:0c");
    m_rcp.SetValue("0x0a63", "dec", std::to_string(m_rtsp.Port()));
  }
  int Port() override { return m_rcp.Port(); }
  void Turn(HostileProxy::Mode mode) override { m_rtsp.Turn(mode); }
  bool WaitUntilHostile(int timeoutMs) override { return m_rtsp.WaitUntilHostile(timeoutMs); }

 private:
  static netdev_test::RtspPeerOptions Options() {
    netdev_test::RtspPeerOptions options;
    options.aliases = {{"/rtsp_tunnel", "/h264"}};
    return options;
  }
  netdev_test::FakeRcpServer m_rcp;
  HostileProxy m_rtsp;
};

DriverCase BoschCase() {
  DriverCase c{"bosch", "bosch_cam.so", "service", "secret", "NBN-832", CODEC_H264,
               [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<BoschCamera>(); },
               true};
  c.rtspTransport = 1;
  return c;
}

// An ONVIF camera: its SOAP service behind a hostile proxy, its stream from the RTSP server. Once
// turned, the stream ends, so the client reports it and the driver asks the hostile camera for
// the stream addresses again on the client's thread when Disconnect comes.
class OnvifCamera : public RtspPeerCamera {
 public:
  OnvifCamera() : RtspPeerCamera({}), m_proxy(m_device.Port(), HostileCamera::kTrickleGapMs) {
    netdev_test::FakeOnvifIdentity id;
    id.profiles = {{"Main", "tokMain"}};
    // A camera names an address of its own; the driver streams from the one it connected to.
    id.streamUri = "rtsp://192.0.2.10:" + std::to_string(m_peer.Port()) + "/h264";
    m_device.SetIdentity(id);
  }
  int Port() override { return m_proxy.Port(); }
  void Turn(HostileProxy::Mode mode) override {
    m_proxy.Turn(mode);
    m_peer.Kill();
  }
  bool WaitUntilHostile(int timeoutMs) override { return m_proxy.WaitUntilHostile(timeoutMs); }

 private:
  netdev_test::FakeOnvifDevice m_device;
  HostileProxy m_proxy;
};

const DriverCase kDrivers[] = {
    {"panasonic", "panasonic_cam_v3.so", "admin", "12345", "BB-HCM580(MJPEG 640x480)", CODEC_MJPEG,
     [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<PanasonicCamera>(); }},
    {"panasonic_rtsp", "panasonic_cam_v3.so", "admin", "12345", "WV-SC385(H.264 640x480)", CODEC_H264,
     [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<PanasonicRtspCamera>(); }, true},
    BoschCase(),
    {"generic_onvif", "fwb_generic_test_cam.so", "", "", "O", CODEC_H264,
     [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<OnvifCamera>(); }, true},
};

INSTANTIATE_TEST_SUITE_P(FrameworkB, DriverLifetime, ::testing::ValuesIn(kDrivers), CaseName);

}  // namespace
}  // namespace netdev_lifetime
