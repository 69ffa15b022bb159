// arecontvision_cam's row of the lifetime suite: the fake Arecont camera's server-push stream of
// H.264 key parts (JPEG parts on its MJPEG stream), on a free port.
#pragma once

#include <memory>
#include <string>

#include "fake_arecont_camera.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class ArecontLifetimeCamera : public FakeCamera {
 public:
  ArecontLifetimeCamera() : m_camera(Config()) {}
  int Port() override { return m_camera.Port(); }
  void EndStream() override { m_camera.DropAll(); }
  bool PlayFault(StreamFault fault) override {
    return PlayServerPushFault(
        m_camera.Fault(), fault, "Content-Type: image/jpeg\r\n",
        [](const std::string& picture) { return fakes::ArecontCamera::Part("image/jpeg", picture); });
  }
  void Behave() override { m_camera.Fault().Behave(); }

 private:
  static fakes::ArecontConfig Config() {
    using Camera = fakes::ArecontCamera;
    fakes::ArecontConfig c;
    c.streamBody = "\r\n" + Camera::Boundary();
    c.repeated = Camera::Part("video/H.264I", Camera::H264Key(320, 240, 2000));
    c.mjpegRepeated = Camera::Part("image/jpeg", Camera::Jpeg(320, 240, 2000));
    return c;
  }
  fakes::ArecontCamera m_camera;
};

inline DriverCase ArecontCase() {
  DriverCase c{"arecont",
               "arecontvision_cam.so",
               "root",
               "zeph",
               nullptr,
               CODEC_H264,
               [](const std::string&) -> std::unique_ptr<FakeCamera> {
                 return std::make_unique<ArecontLifetimeCamera>();
               }};
  // Host calls of the second thread's case that fail against the row's camera: no PTZ set-up.
  c.failingHostCalls = {"InitPTZCtrl"};
  // The part reader's read wait: no picture for as long as a silent camera takes to miss one.
  c.silenceLimitMs = 7000;
  // Pictures too big to take come on the JPEG stream.
  c.streamFaults = EveryStreamFault("AV3100 JPEG");
  return c;
}

}  // namespace netdev_lifetime
