// everfocus_cam's row of the lifetime suite: the fake EverFocus camera's session and its stream of
// 48-byte-header H.264 frames, on a free port.
#pragma once

#include <memory>
#include <string>

#include "fake_everfocus_camera.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class EverFocusLifetimeCamera : public FakeCamera {
 public:
  EverFocusLifetimeCamera() : m_camera(Config(), "user1", "40627395") {}
  int Port() override { return m_camera.Port(); }
  void EndStream() override { m_camera.DropAll(); }
  // The part without end: a key frame's header announcing the usual length, then filler. The
  // pictures too big to take: key frames whose header gives 40000 x 40000.
  bool PlayFault(StreamFault fault) override {
    return PlayFramedPushFault(m_camera.Fault(), fault, KeyFrame(320, 240).substr(0, 48), KeyFrame(40000, 40000));
  }
  void Behave() override { m_camera.Fault().Behave(); }

 private:
  static std::string KeyFrame(int width, int height) {
    return fakes::EverFocusFrame(0x85, std::string(2000, '\x42'), width, height, 15, "STREAM-1");
  }
  static fakes::EverFocusConfig Config() {
    fakes::EverFocusConfig c;
    c.repeated = KeyFrame(320, 240) + fakes::EverFocusFrame(0x91, std::string(256, '\x07'), 0, 0, 0, "");
    return c;
  }
  fakes::EverFocusCamera m_camera;
};

inline DriverCase EverFocusCase() {
  DriverCase c{"everfocus",
               "everfocus_cam.so",
               "user1",
               "40627395",
               nullptr,
               CODEC_H264,
               [](const std::string&) -> std::unique_ptr<FakeCamera> {
                 return std::make_unique<EverFocusLifetimeCamera>();
               }};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: GetDiStatus
  // (E_NOTIMPL).
  c.failingHostCalls = {"GetDiStatus"};
  // Its Disconnect sends the camera the session's end on a connection of its own, bounded by what
  // is left of the farewell's time: a camera gone from the network must not hold Disconnect past its
  // bound.
  c.disconnectMeetsCamera = true;
  return c;
}

}  // namespace netdev_lifetime
