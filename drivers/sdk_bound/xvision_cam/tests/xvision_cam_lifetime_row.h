// xvision_cam's rows of the lifetime suite: a video server's MJPEG path ("E100 jpeg"), on the base's
// video thread, from a scripted camera on a free port that answers neither identification and
// sends its parts with the server's boundary; and an httpapi camera whose pages come from the fake
// camera and whose stream is GStreamer's RTSP server, through the host's RTSP client library.
#pragma once

#include <memory>
#include <string>

#include "fake_xvision_camera.h"
#include "netdev_lifetime/lifetime_suite.h"
#include "netdev_lifetime/rtsp_peer_camera.h"
#include "rtsp_client/rtsp_client.h"

namespace netdev_lifetime {

inline std::unique_ptr<FakeCamera> XvisionMjpegCamera() {
  const std::string jpeg = ReadBinary(std::string(NETDEV_SOURCE_DIR) +
                                      "/common/drivers/appro_cam/tests/testdata/jpeg/testsrc_160x96.jpg");
  const auto part = [](const std::string& picture) {
    return "--boundarydonotcross\r\nContent-Type: image/jpeg\r\n\r\n" + picture + "\r\n";
  };
  auto camera = std::make_unique<ScriptedHttpCamera>(
      "/", "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=boundarydonotcross\r\n\r\n",
      part(jpeg), [](const std::string&) { return std::string("HTTP/1.0 404 Not Found\r\n\r\n"); });
  camera->PlayPushFaults("--boundarydonotcross\r\nContent-Type: image/jpeg\r\n", part);
  return camera;
}

class XvisionHttpapiCamera : public RtspPeerCamera {
 public:
  XvisionHttpapiCamera()
      : RtspPeerCamera(Options()), m_camera(fakes::FakeXvisionCamera::Kind::kHttpapi, "admin", "pw"),
        m_stream(m_peer.Port(), HostileCamera::kTrickleGapMs) {
    m_camera.SetPage("system", fakes::HttpapiSystemPage("XP210S", 0));
    m_camera.SetPage("video", fakes::HttpapiVideoPage(8, 0));
    m_camera.SetPage("network", fakes::HttpapiNetworkPage(m_stream.Port()));
  }
  int Port() override { return m_camera.Port(); }
  bool PlayFault(StreamFault fault) override { return PlayRelayFault(m_stream, fault); }
  void Behave() override { m_stream.Turn(HostileProxy::Mode::kPass); }
  int FaultTransport() const override { return RTSP_TRANSPORT_TCP; }

 private:
  static netdev_test::RtspPeerOptions Options() {
    netdev_test::RtspPeerOptions options;
    options.aliases = {{"/video1", "/h264"}};
    return options;
  }
  fakes::FakeXvisionCamera m_camera;
  // The stream's own connection, so it can go wrong while the pages answer.
  HostileProxy m_stream;
};

// A param.cgi camera of another address, whose family neither row's camera is.
class XvisionParamCgiCamera : public FakeCamera {
 public:
  XvisionParamCgiCamera() : m_camera(fakes::FakeXvisionCamera::Kind::kParamCgi, "admin", "pw") {
    m_camera.SetPage("list", fakes::ParamCgiList("XS-3210", 554));
  }
  int Port() override { return m_camera.Port(); }
  void EndStream() override {}

 private:
  fakes::FakeXvisionCamera m_camera;
};

inline std::unique_ptr<FakeCamera> XvisionSideCamera(const std::string&) {
  return std::make_unique<XvisionParamCgiCamera>();
}

inline DriverCase XvisionHttpapiCase() {
  DriverCase c{"xvision_httpapi",
               "xvision_cam.so",
               "admin",
               "pw",
               "XP210S",
               CODEC_H264,
               [](const std::string&) -> std::unique_ptr<FakeCamera> {
                 return std::make_unique<XvisionHttpapiCamera>();
               },
               true};
  // Host calls of the second thread's case that fail against the row's camera: no model query of another
  // address.
  c.failingHostCalls = {"GetIPCamModel of another address"};
  c.talkBackPort = 2280;  // the httpapi cameras' talk-back port
  c.sideCamera = XvisionSideCamera;
  return c;
}

inline DriverCase XvisionCase() {
  DriverCase c{"xvision", "xvision_cam.so", "admin", "pw", "E100 jpeg", CODEC_MJPEG,
               [](const std::string&) { return XvisionMjpegCamera(); }};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: GetDoStatus,
  // SetDoStatus (E_FAIL); image adjustment: GetVideoProcAmp, SetVideoProcAmp (E_FAIL); no model query of
  // another address.
  c.failingHostCalls = {"GetDoStatus", "GetIPCamModel of another address", "GetVideoProcAmp", "SetDoStatus",
                        "SetVideoProcAmp"};
  // The MJPEG part's limit, the stream's silence limit.
  c.silenceLimitMs = 7000;
  c.sideCamera = XvisionSideCamera;
  return c;
}

}  // namespace netdev_lifetime
