// panasonic_cam's row of the lifetime suite: the fake Panasonic camera of the older series, its
// "nph" stream of pictures, on a free port.
#pragma once

#include <memory>
#include <string>

#include "fake_panasonic_camera.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class PanasonicCamLifetimeCamera : public FakeCamera {
 public:
  PanasonicCamLifetimeCamera() {
    m_camera.SetPage("/Get?Func=Model", "ModelName:BB-HCM735\r\n");
    m_camera.SetPage("/Get?Func=ValidResolution", "Return:0\r\nMJPEG 320x240\r\n");
    m_camera.SetStatus("/cgi-bin/getinfo", 404);
    m_camera.SetVideoRepeat(
        netdev_test::FakePanasonicCamera::NphPicture(netdev_test::FakePanasonicCamera::Jpeg(320, 240, 2000)));
  }
  int Port() override { return m_camera.Port(); }
  void EndStream() override { m_camera.DropAll(); }
  bool PlayFault(StreamFault fault) override {
    return PlayServerPushFault(m_camera.Fault(), fault, "--myboundary\r\nContent-Type: image/jpeg\r\n",
                               netdev_test::FakePanasonicCamera::NphPicture);
  }
  void Behave() override { m_camera.Fault().Behave(); }

 private:
  netdev_test::FakePanasonicCamera m_camera;
};

inline DriverCase PanasonicCamCase() {
  DriverCase c{"panasonic",
               "panasonic_cam.so",
               "admin",
               "96082",
               "BB-HCM735(MJPEG 320x240)",
               CODEC_MJPEG,
               [](const std::string&) -> std::unique_ptr<FakeCamera> {
                 return std::make_unique<PanasonicCamLifetimeCamera>();
               }};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; image
  // adjustment: GetVideoProcAmp (E_FAIL); profiles: SetProfileSettings (E_NOTIMPL).
  c.failingHostCalls = NoDigitalIo({"GetVideoProcAmp", "SetProfileSettings"});
  c.silenceLimitMs = 10000;
  c.streamFaults = EveryStreamFault();
  return c;
}

}  // namespace netdev_lifetime
