// zavio_cam's rows of the lifetime suite: the fake ZAVIO camera's param and operator CGI with RTSP
// enabled on the RTSP server's port, where video.mp4 is the server's H.264 stream (the IRTSPClient
// generation of the host's RTSP client library); and the same camera with RTSP off, its HTTP push
// stream of JPEG parts behind a hostile proxy of its own, which the parameters name.
#pragma once

#include <memory>
#include <string>

#include "fake_arecont_camera.h"
#include "fake_zavio_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

// The pages and the push stream each behind a proxy; turned hostile, both turn.
class ZavioPushCamera : public FakeCamera {
 public:
  ZavioPushCamera() : m_fake(Config()) {
    m_streamProxy = std::make_unique<HostileProxy>(m_fake.StreamPort(), kTrickleGapMs);
    m_fake.NameStreamPort(m_streamProxy->Port());
    m_pagesProxy = std::make_unique<HostileProxy>(m_fake.Port(), kTrickleGapMs);
  }
  ~ZavioPushCamera() override {
    m_pagesProxy.reset();
    m_streamProxy.reset();
  }
  int Port() override { return m_pagesProxy->Port(); }
  bool OverTcp() const override { return false; }
  void EndStream() override { m_fake.DropStreams(); }
  void Turn(HostileProxy::Mode mode) override {
    m_pagesProxy->Turn(mode);
    m_streamProxy->Turn(mode);
  }
  bool WaitUntilHostile(int timeoutMs) override { return m_streamProxy->WaitUntilHostile(timeoutMs); }
  // The push stream's open connection trickles or stalls in the proxy; its parts go wrong in the
  // camera, on the open stream and on new ones.
  bool PlayFault(StreamFault fault) override {
    return PlayProxyFault(*m_streamProxy, fault) ||
           PlayServerPushFault(m_fake.Fault(), fault, "--myboundary\r\nContent-Type: image/jpeg\r\n",
                               [](const std::string& picture) {
                                 return fakes::FakeZavioCamera::Part("image/jpeg", picture);
                               });
  }
  void Behave() override {
    m_streamProxy->Turn(HostileProxy::Mode::kPass);
    m_fake.Fault().Behave();
  }

 private:
  static fakes::ZavioConfig Config() {
    fakes::ZavioConfig c;
    c.user = "admin";
    c.password = "4321";
    c.resolution = "320x240";
    c.streamBody = fakes::FakeZavioCamera::StreamHead();
    c.repeated = fakes::FakeZavioCamera::Part("image/jpeg", fakes::ArecontCamera::Jpeg(320, 240, 3000));
    c.closeStream = false;
    return c;
  }
  fakes::FakeZavioCamera m_fake;
  std::unique_ptr<HostileProxy> m_streamProxy, m_pagesProxy;
};

inline DriverCase ZavioPushCase() {
  return {"zavio_push", "zavio_cam.so", "admin", "4321", "ZAVIO - F3110", CODEC_MJPEG,
          [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<ZavioPushCamera>(); }};
}

inline DriverCase ZavioCase() {
  return {"zavio", "zavio_cam.so", "admin", "4321", "ZAVIO - F3110", CODEC_MPEG4,
          [](const std::string&) {
            return MakeRtspCamera({0, {{"/video.mp4", "/h264"}}}, [](int rtspPort) -> std::unique_ptr<Pages> {
              fakes::ZavioConfig cfg;
              cfg.user = "admin";
              cfg.password = "4321";
              cfg.rtspEnabled = 1;
              cfg.rtspPort = rtspPort;
              return std::make_unique<PagesOf<fakes::FakeZavioCamera>>(cfg);
            });
          },
          true};
}

}  // namespace netdev_lifetime
