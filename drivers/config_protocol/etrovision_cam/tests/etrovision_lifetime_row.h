// etrovision_cam's rows of the lifetime suite. The first stream: the fake video server behind a
// hostile proxy whose port the guest page names as the configuration port, so the pages and the
// encp stream (a key frame, then H.264 frames and MS ADPCM audio every 10 ms) both pass the proxy.
// The second stream: the same server's pages naming GStreamer's RTSP server as the second
// profile's port, the stream through the host's third-generation client.
#pragma once

#include <memory>
#include <string>

#include "encp_stream_fake.h"
#include "etrovision_camera.h"
#include "netdev_lifetime/lifetime_suite.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

class EtrovisionLifetimeCamera : public FakeCamera {
 public:
  EtrovisionLifetimeCamera() : m_proxy(m_camera.Port(), kTrickleGapMs) {
    m_camera.SetPage("GET /common/info.cgi", "model=EV8580 hiddenmod=EV8580");
    m_camera.SetPage("GET /html/guest_view.asp",
                     "NVSControl.PutAddress( location.hostname, " + std::to_string(m_proxy.Port()) + ");");
    netdev_test::EncpVideoFields p;
    p.width = 320;
    p.height = 240;
    p.pictureType = 'P';
    m_camera.SetStream(std::string("\0\0\0\0\x02", 5), {{KeyFrame(320, 240), 0}},
                       netdev_test::EncpVideoMessage("H264", p, "\x41" + std::string(256, '\x07')) +
                           netdev_test::EncpAudioMessage("MPCM", std::string(300, 'a')));
  }
  int Port() override { return m_proxy.Port(); }
  // The proxy is the camera's own: the configuration port the pages name must pass it too.
  bool OverTcp() const override { return false; }
  void Turn(HostileProxy::Mode mode) override { m_proxy.Turn(mode); }
  bool WaitUntilHostile(int timeoutMs) override { return m_proxy.WaitUntilHostile(timeoutMs); }
  // The part without end: a key frame's message header announcing the usual length, then filler.
  // The pictures too big to take: key frames whose header gives 40000 x 40000.
  bool PlayFault(StreamFault fault) override {
    return PlayProxyFault(m_proxy, fault) ||
           PlayFramedPushFault(m_camera.Fault(), fault, KeyFrame(320, 240).substr(0, 48), KeyFrame(40000, 40000));
  }
  void Behave() override {
    m_proxy.Turn(HostileProxy::Mode::kPass);
    m_camera.Fault().Behave();
  }
  void EndStream() override { m_camera.DropAll(); }

 private:
  static std::string KeyFrame(uint16_t width, uint16_t height) {
    netdev_test::EncpVideoFields key;
    key.width = width;
    key.height = height;
    return netdev_test::EncpVideoMessage("H264", key, "\x65" + std::string(2000, '\x42'));
  }
  netdev_test::EtrovisionCamera m_camera;
  HostileProxy m_proxy;
};

inline DriverCase EtrovisionCase() {
  DriverCase c{"etrovision",
               "etrovision_cam.so",
               "admin",
               "lifetime",
               "Etrovision - EV8580",
               CODEC_H264,
               [](const std::string&) -> std::unique_ptr<FakeCamera> {
                 return std::make_unique<EtrovisionLifetimeCamera>();
               }};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: GetDiStatus,
  // GetDoStatus, SetDoStatus (E_FAIL); image adjustment: GetVideoProcAmp, SetVideoProcAmp (E_FAIL).
  c.failingHostCalls = {"GetDiStatus", "GetDoStatus", "GetVideoProcAmp", "SetDoStatus", "SetVideoProcAmp"};
  return c;
}

inline DriverCase EtrovisionRtspCase() {
  auto camera = [](const std::string&) {
    return MakeRtspCamera({0, {{"/", "/h264"}}}, [](int rtspPort) -> std::unique_ptr<Pages> {
      auto pages = std::make_unique<PagesOf<netdev_test::EtrovisionCamera>>();
      pages->fake.SetPage("GET /common/info.cgi", "model=EV8580");
      pages->fake.SetPage("GET /config/video.cgi?profileid=2",
                          "format=RTP\r\nport=" + std::to_string(rtspPort));
      return pages;
    });
  };
  DriverCase c{"etrovision_rtsp",
               "etrovision_cam.so",
               "admin",
               "4321",
               "Etrovision - EV8580 Stream2",
               CODEC_H264,
               camera,
               true};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: GetDiStatus,
  // GetDoStatus, SetDoStatus (E_FAIL); image adjustment: GetVideoProcAmp, SetVideoProcAmp (E_FAIL).
  c.failingHostCalls = {"GetDiStatus", "GetDoStatus", "GetVideoProcAmp", "SetDoStatus", "SetVideoProcAmp"};
  return c;
}

}  // namespace netdev_lifetime
