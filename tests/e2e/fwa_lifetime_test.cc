// Framework A's drivers (wisenet_cam, onvif_test_cam, avtech_cam, geovision_cam, fine_cam_v4,
// hisharp_cam) through the lifetime suite. Each streams H.264 from GStreamer's RTSP server through
// the host's RTSP client library; its pages (CGI or SOAP) come from the fake camera its own tests
// use. In a network namespace of its own (several cameras keep their RTSP server on a fixed port).
#include <string>
#include <utility>
#include <vector>

#include "fake_avtech_camera.h"
#include "fake_onvif_device.h"
#include "fake_sunapi_camera.h"
#include "netdev_test/http_fake_server.h"
#include "rtsp_client/rtsp_client.h"
#include "rtsp_peer_camera.h"

namespace netdev_lifetime {
namespace {

// What a camera's pages run on: any of the fakes, kept alive by the camera.
struct Pages {
  virtual ~Pages() = default;
  virtual int Port() = 0;
};
template <class Fake>
struct PagesOf : Pages {
  template <class... Args>
  explicit PagesOf(Args&&... args) : fake(std::forward<Args>(args)...) {}
  int Port() override { return fake.Port(); }
  Fake fake;
};

struct StreamPlan {
  int rtspPort = 0;  // 0: a port the system picks, which the pages then name
  std::vector<std::pair<std::string, std::string>> aliases;  // the camera's own stream path
  // The driver opens the stream again over the camera's pages when it is lost (the ONVIF class),
  // so a hostile camera is met on the pages; the others' client reconnects on its own.
  bool reopensOverPages = false;
};

// A framework-A camera: the pages behind a hostile proxy, the stream from the RTSP server. Turned
// silent or trickling, the pages turn so and the server goes (the stream is lost: an ONVIF driver
// asks the hostile pages for a new stream address, the others' client reconnects to nothing);
// stopping mid-stream, the server freezes with the client inside its read.
class RtspCamera : public RtspPeerCamera {
 public:
  using MakePages = std::function<std::unique_ptr<Pages>(int rtspPort)>;
  RtspCamera(StreamPlan plan, const MakePages& makePages) : RtspPeerCamera(Options(plan)), m_plan(std::move(plan)) {
    m_pages = makePages(m_peer.Port());
    m_proxy = std::make_unique<HostileProxy>(m_pages->Port(), HostileCamera::kTrickleGapMs);
  }
  ~RtspCamera() override {
    m_peer.Thaw();
    m_proxy.reset();
  }
  int Port() override { return m_proxy->Port(); }
  void Turn(HostileProxy::Mode mode) override {
    m_mode = mode;
    m_proxy->Turn(mode);
    if (mode == HostileProxy::Mode::kMidStream)
      m_peer.Freeze();
    else
      m_peer.Kill();
  }
  bool WaitUntilHostile(int timeoutMs) override {
    if (m_plan.reopensOverPages && m_mode != HostileProxy::Mode::kMidStream)
      return m_proxy->WaitUntilHostile(timeoutMs);
    // Nothing tells when the client is inside its wait; a moment suffices.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
  }

 private:
  static netdev_test::RtspPeerOptions Options(const StreamPlan& plan) {
    netdev_test::RtspPeerOptions options;
    options.user = "admin";
    options.password = "4321";
    options.port = plan.rtspPort;
    options.aliases = plan.aliases;
    return options;
  }
  StreamPlan m_plan;
  std::unique_ptr<Pages> m_pages;
  std::unique_ptr<HostileProxy> m_proxy;
  HostileProxy::Mode m_mode = HostileProxy::Mode::kPass;
};

std::unique_ptr<FakeCamera> Camera(StreamPlan plan, const RtspCamera::MakePages& pages) {
  return std::make_unique<RtspCamera>(std::move(plan), pages);
}

// The ONVIF device, naming the RTSP server (at an address of its own, as cameras do).
std::unique_ptr<Pages> OnvifPages(int rtspPort, const char* manufacturer, const char* model) {
  auto pages = std::make_unique<PagesOf<netdev_test::FakeOnvifDevice>>();
  netdev_test::FakeOnvifIdentity id;
  id.manufacturer = manufacturer;
  id.model = model;
  id.streamUri = "rtsp://192.0.2.10:" + std::to_string(rtspPort) + "/h264";
  pages->fake.SetIdentity(id);
  return pages;
}

// A camera answering key=value pages (one page per group or path) behind Basic authorization.
std::unique_ptr<Pages> TextPages(std::function<std::string(const netdev_test::HttpRequestRecord&)> page) {
  auto pages = std::make_unique<PagesOf<netdev_test::HttpFakeServer>>();
  pages->fake.RequireBasic("admin", "4321");
  pages->fake.CloseAfterEachReply();
  pages->fake.OnAny([page = std::move(page)](const netdev_test::HttpRequestRecord& r) {
    const std::string text = page(r);
    return text.empty() ? netdev_test::HttpReply{404, "Not Found"} : netdev_test::TextReply(text);
  });
  return pages;
}

std::unique_ptr<FakeCamera> WisenetCamera() {
  return Camera({0, {{"/profile1/media.smp", "/h264"}}}, [](int rtspPort) -> std::unique_ptr<Pages> {
    fakes::SunapiCameraConfig config;
    config.model = "XNO-6080R";
    config.rtspPort = rtspPort;
    return std::make_unique<PagesOf<fakes::FakeSunapiCamera>>(config);
  });
}

std::unique_ptr<FakeCamera> OnvifTestCamera() {
  StreamPlan plan;
  plan.reopensOverPages = true;
  return Camera(plan, [](int rtspPort) { return OnvifPages(rtspPort, "Acme Vision", "AV-100"); });
}

std::unique_ptr<FakeCamera> AvtechCamera() {
  return Camera({554, {{"/live/h264", "/h264"}}}, [](int) -> std::unique_ptr<Pages> {
    fakes::AvtechCameraConfig config;
    config.password = "4321";
    return std::make_unique<PagesOf<fakes::FakeAvtechCamera>>(config);
  });
}

std::unique_ptr<FakeCamera> GeoVisionCamera() {
  return Camera({8554, {{"/CH001.sdp", "/h264"}}},
                [](int rtspPort) { return OnvifPages(rtspPort, "GeoVision", "GV-BX1300"); });
}

std::unique_ptr<FakeCamera> FineCamera() {
  return Camera({554, {{"/stream1", "/h264"}}}, [](int) {
    return TextPages([](const netdev_test::HttpRequestRecord& r) -> std::string {
      if (r.path == "/cgi-bin/cmd/system") return "VENDOR=Fine\r\nMODEL_NAME=FN-2010\r\nMAC_ADDRESS=00:11:22:33:44:55\r\n";
      return "";
    });
  });
}

std::unique_ptr<FakeCamera> HisharpCamera() {
  return Camera({}, [](int rtspPort) {
    return TextPages([rtspPort](const netdev_test::HttpRequestRecord& r) -> std::string {
      const std::string group = netdev_test::QueryValue(r.query, "group");
      if (group == "device") return "device.vendor=HiSharp\r\ndevice.model=HS-2010\r\n";
      if (group == "rtsp") return "rtsp.port=" + std::to_string(rtspPort) + "\r\n";
      if (group == "network") return "network.mac=00:11:22:33:44:55\r\n";
      return "";
    });
  });
}

const DriverCase kDrivers[] = {
    {"wisenet", "wisenet_cam.so", "admin", "4321", "XNO-6080R(Profile1)", CODEC_H264,
     [](const std::string&) { return WisenetCamera(); }, true},
    // RTSP over TCP: with the driver's own default, the HTTP tunnel, this server now and then
    // brought no first packet within the client's limit in a busy run.
    {"onvif_test", "onvif_test_cam.so", "admin", "4321", "ONVIF(MainStream)", CODEC_H264,
     [](const std::string&) { return OnvifTestCamera(); }, true, RTSP_TRANSPORT_TCP},
    {"avtech", "avtech_cam.so", "admin", "4321", "AVM521(H.264)", CODEC_H264,
     [](const std::string&) { return AvtechCamera(); }, true},
    // RTSP over TCP: the driver keeps only that transport's URL after its setup, so a stream lost
    // over any other (a slow first packet in a busy run) has no URL to reconnect to.
    {"geovision", "geovision_cam.so", "admin", "4321", "GV-BX1300(H.264)", CODEC_H264,
     [](const std::string&) { return GeoVisionCamera(); }, true, RTSP_TRANSPORT_TCP},
    {"fine", "fine_cam_v4.so", "admin", "4321", "FN-2010(Stream1)", CODEC_H264,
     [](const std::string&) { return FineCamera(); }, true},
    {"hisharp", "hisharp_cam.so", "admin", "4321", "HS-2010(H.264)", CODEC_H264,
     [](const std::string&) { return HisharpCamera(); }, true},
};

INSTANTIATE_TEST_SUITE_P(FrameworkA, DriverLifetime, ::testing::ValuesIn(kDrivers), CaseName);

}  // namespace
}  // namespace netdev_lifetime
