// panasonic_cam_v3's rows of the lifetime suite: the camera's own MJPEG over HTTP (the base's
// stream threads), and H.264 by the description file's RTSP path through the host's RTSP client
// library (the RTSP server on the camera's fixed port 554, free in the program's network
// namespace).
#pragma once

#include <memory>
#include <string>

#include "fake_panasonic_camera.h"
#include "netdev_lifetime/rtsp_peer_camera.h"
#include "rtsp_client/rtsp_client.h"

namespace netdev_lifetime {

// The maker's camera with its multipart MJPEG stream: a part about every 20 ms on every open
// stream.
class PanasonicCamera : public FakeCamera {
 public:
  PanasonicCamera() { m_camera.SetVideoRepeat(Part(netdev_test::FakePanasonicCamera::Jpeg(640, 480, 3000))); }
  int Port() override { return m_camera.Port(); }
  void EndStream() override { m_camera.DropAll(); }
  bool PlayFault(StreamFault fault) override {
    return PlayServerPushFault(m_camera.Fault(), fault, "\r\n--myboundary\r\nContent-type: image/jpeg\r\n",
                               Part);
  }
  void Behave() override { m_camera.Fault().Behave(); }

 private:
  static std::string Part(const std::string& picture) {
    return netdev_test::FakePanasonicCamera::Part("image/jpeg", picture);
  }
  netdev_test::FakePanasonicCamera m_camera;
};

// The same camera streaming H.264 over RTSP: the pages from the fake, the stream from the RTSP
// server on the camera's fixed port under the description file's H.264 path.
class PanasonicRtspCamera : public RtspPeerCamera {
 public:
  PanasonicRtspCamera() : RtspPeerCamera(Options()), m_stream(m_peer.Port(), HostileCamera::kTrickleGapMs, 554) {}
  int Port() override { return m_camera.Port(); }
  bool PlayFault(StreamFault fault) override { return PlayRelayFault(m_stream, fault); }
  void Behave() override { m_stream.Turn(HostileProxy::Mode::kPass); }
  int FaultTransport() const override { return RTSP_TRANSPORT_TCP; }

 private:
  // The server on a free port: the relay in front of it takes the camera's fixed 554.
  static netdev_test::RtspPeerOptions Options() {
    netdev_test::RtspPeerOptions options;
    options.aliases = {{"/MediaInput/h264", "/h264"}};
    return options;
  }
  netdev_test::FakePanasonicCamera m_camera;
  HostileProxy m_stream;
};

inline DriverCase PanasonicCase() {
  DriverCase c{
      "panasonic",
      "panasonic_cam_v3.so",
      "admin",
      "12345",
      "BB-HCM580(MJPEG 640x480)",
      CODEC_MJPEG,
      [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<PanasonicCamera>(); }};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; image
  // adjustment: GetVideoProcAmp, SetVideoProcAmp (E_FAIL); profiles: SetProfileSettings (E_NOTIMPL).
  c.failingHostCalls = NoDigitalIo({"GetVideoProcAmp", "SetProfileSettings", "SetVideoProcAmp"});
  // The stream's read wait.
  c.silenceLimitMs = 7000;
  c.streamFaults = EveryStreamFault();
  return c;
}
inline DriverCase PanasonicRtspCase() {
  DriverCase c{"panasonic_rtsp",
               "panasonic_cam_v3.so",
               "admin",
               "12345",
               "WV-SC385(H.264 640x480)",
               CODEC_H264,
               [](const std::string&) -> std::unique_ptr<FakeCamera> {
                 return std::make_unique<PanasonicRtspCamera>();
               },
               true};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; image
  // adjustment: GetVideoProcAmp, SetVideoProcAmp (E_FAIL); profiles: SetProfileSettings (E_NOTIMPL).
  c.failingHostCalls = NoDigitalIo({"GetVideoProcAmp", "SetProfileSettings", "SetVideoProcAmp"});
  return c;
}

}  // namespace netdev_lifetime
