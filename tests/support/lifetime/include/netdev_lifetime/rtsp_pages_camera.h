// The camera of framework A's lifetime rows: its pages (CGI or SOAP, from the fake camera the
// driver's own tests use) behind a hostile proxy, its H.264 stream from GStreamer's RTSP server
// through the host's RTSP client library.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_onvif_device.h"
#include "netdev_lifetime/rtsp_peer_camera.h"
#include "netdev_test/http_fake_server.h"
#include "rtsp_client/rtsp_client.h"

namespace netdev_lifetime {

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
  // The server refuses RTP over UDP (461), so a driver that leaves the transport to its client,
  // which asks for UDP first, takes RTP interleaved through the stream's relay, where the faults
  // meet its pictures.
  bool tcpOnly = false;
};

// A framework-A camera: the pages behind a hostile proxy, the stream from the RTSP server. Turned
// silent or trickling, the pages turn so and the server goes (the stream is lost: an ONVIF driver
// asks the hostile pages for a new stream address, the others' client reconnects to nothing);
// stopping mid-stream, the server freezes with the client inside its read.
class RtspCamera : public RtspPeerCamera {
 public:
  using MakePages = std::function<std::unique_ptr<Pages>(int rtspPort)>;
  RtspCamera(StreamPlan plan, const MakePages& makePages) : RtspPeerCamera(Options(plan)), m_plan(std::move(plan)) {
    // The stream's TCP connection (RTSP with RTP interleaved) goes through a relay of its own, on
    // the camera's fixed port where it has one, so the stream can trickle or stall while the pages
    // answer.
    m_streamRelay = std::make_unique<HostileProxy>(m_peer.Port(), HostileCamera::kTrickleGapMs, m_plan.rtspPort);
    m_pages = makePages(m_streamRelay->Port());
    m_proxy = std::make_unique<HostileProxy>(m_pages->Port(), HostileCamera::kTrickleGapMs);
  }
  ~RtspCamera() override {
    m_peer.Thaw();
    m_proxy.reset();
    m_streamRelay.reset();
  }
  // The stream's own connection goes wrong; the pages answer on.
  bool PlayFault(StreamFault fault) override { return PlayRelayFault(*m_streamRelay, fault); }
  void Behave() override { m_streamRelay->Turn(HostileProxy::Mode::kPass); }
  int FaultTransport() const override { return RTSP_TRANSPORT_TCP; }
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
    // The server listens on a free port: the relay in front of it takes the camera's fixed one.
    options.aliases = plan.aliases;
    options.tcpOnly = plan.tcpOnly;
    return options;
  }
  StreamPlan m_plan;
  std::unique_ptr<Pages> m_pages;
  std::unique_ptr<HostileProxy> m_proxy;
  std::unique_ptr<HostileProxy> m_streamRelay;
  HostileProxy::Mode m_mode = HostileProxy::Mode::kPass;
};

inline std::unique_ptr<FakeCamera> MakeRtspCamera(StreamPlan plan, const RtspCamera::MakePages& pages) {
  return std::make_unique<RtspCamera>(std::move(plan), pages);
}

// The ONVIF device, naming the RTSP server (at an address of its own, as cameras do).
inline std::unique_ptr<Pages> OnvifPages(int rtspPort, const char* manufacturer, const char* model) {
  auto pages = std::make_unique<PagesOf<netdev_test::FakeOnvifDevice>>();
  netdev_test::FakeOnvifIdentity id;
  id.manufacturer = manufacturer;
  id.model = model;
  id.streamUri = "rtsp://192.0.2.10:" + std::to_string(rtspPort) + "/h264";
  pages->fake.SetIdentity(id);
  return pages;
}

// A camera answering key=value pages (one page per group or path) behind Basic authorization.
inline std::unique_ptr<Pages> TextPages(std::function<std::string(const netdev_test::HttpRequestRecord&)> page) {
  auto pages = std::make_unique<PagesOf<netdev_test::HttpFakeServer>>();
  pages->fake.RequireBasic("admin", "4321");
  pages->fake.CloseAfterEachReply();
  pages->fake.OnAny([page = std::move(page)](const netdev_test::HttpRequestRecord& r) {
    const std::string text = page(r);
    return text.empty() ? netdev_test::HttpReply{404, "Not Found"} : netdev_test::TextReply(text);
  });
  return pages;
}

}  // namespace netdev_lifetime
