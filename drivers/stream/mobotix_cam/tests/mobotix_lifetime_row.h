// mobotix_cam's row of the lifetime suite: the fake MOBOTIX camera's MxPEG push, a key picture
// with an audio segment every 10 ms, on a free port.
#pragma once

#include <memory>
#include <string>

#include "fake_mobotix_camera.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class MobotixLifetimeCamera : public FakeCamera {
 public:
  MobotixLifetimeCamera() {
    const std::string jpeg =
        ReadBinary(std::string(NETDEV_SOURCE_DIR) + "/tests/support/media/sanyo/testsrc_176x144.jpg");
    m_camera.SetStream({fakes::MobotixPart(fakes::WithMobotixAudio(jpeg, std::string(320, '\x55')))}, true);
  }
  int Port() override { return m_camera.Port(); }
  void EndStream() override { m_camera.DropAll(); }
  bool PlayFault(StreamFault fault) override {
    return PlayServerPushFault(m_camera.Fault(), fault, "--MOBOTIX_Fast_Serverpush\r\nContent-Type: image/jpeg\r\n",
                               fakes::MobotixPart);
  }
  void Behave() override { m_camera.Fault().Behave(); }

 private:
  fakes::MobotixCamera m_camera;
};

inline DriverCase MobotixCase() {
  DriverCase c{"mobotix",
               "mobotix_cam.so",
               "admin",
               "quorbl",
               nullptr,
               CODEC_MXPEG,
               [](const std::string&) -> std::unique_ptr<FakeCamera> {
                 return std::make_unique<MobotixLifetimeCamera>();
               }};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; no PTZ set-up;
  // image adjustment: GetVideoProcRange, SetVideoProcAmp (not found).
  c.failingHostCalls = NoDigitalIo({"GetVideoProcRange", "InitPTZCtrl", "SetVideoProcAmp"});
  return c;
}

}  // namespace netdev_lifetime
