// apexx_cam's row of the lifetime suite: the fake Apexx camera's session on one free port (so the
// hostile proxy in front of it reaches every connection) and its MJPEG frames with 24-byte headers.
#pragma once

#include <memory>
#include <string>

#include "fake_apexx_camera.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class ApexxLifetimeCamera : public FakeCamera {
 public:
  ApexxLifetimeCamera() : m_camera(Config()) {}
  int Port() override { return m_camera.Port(); }
  void EndStream() override { m_camera.DropAll(); }
  // The part without end: a frame's header announcing a picture of the usual length, then filler.
  bool PlayFault(StreamFault fault) override {
    return PlayFramedPushFault(m_camera.Fault(), fault, fakes::ApexxFrame(Picture()).substr(0, 24),
                               fakes::ApexxFrame(netdev_test::BaselineJpeg(40000, 40000, 2000)));
  }
  void Behave() override { m_camera.Fault().Behave(); }

 private:
  static std::string Picture() {
    return ReadBinary(std::string(NETDEV_SOURCE_DIR) + "/tests/support/media/icantek/testsrc_176x144.jpg");
  }
  static fakes::ApexxConfig Config() {
    fakes::ApexxConfig c;
    c.controlReplies = {"HTTP/1.0 200 OK\r\nSession: 8\r\n\r\nVideo MJPEG/90000\r\n"};
    c.repeated = fakes::ApexxFrame(Picture());
    return c;
  }
  fakes::ApexxCamera m_camera;
};

inline DriverCase ApexxCase() {
  DriverCase c{"apexx",
               "apexx_cam.so",
               "admin",
               "vorte",
               nullptr,
               CODEC_MJPEG,
               [](const std::string&) -> std::unique_ptr<FakeCamera> {
                 return std::make_unique<ApexxLifetimeCamera>();
               }};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; no PTZ set-up;
  // no image adjustment.
  c.failingHostCalls =
      NoDigitalIo({"GetVideoProcAmp", "GetVideoProcRange", "InitPTZCtrl", "SetVideoProcAmp"});
  // Its Disconnect sends the camera a TEARDOWN on a connection of its own, bounded by what is left
  // of the farewell's time: a camera gone from the network must not hold Disconnect past its bound.
  c.disconnectMeetsCamera = true;
  return c;
}

}  // namespace netdev_lifetime
