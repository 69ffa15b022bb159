// atop_cam's row of the lifetime suite: the fake Atop camera on the cameras' fixed port 55956 (free
// in the suite's network namespace), behind a hostile proxy that holds that port.
#pragma once

#include <memory>
#include <string>

#include "fake_atop_camera.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class AtopLifetimeCamera : public FakeCamera {
 public:
  static constexpr int kCameraPort = 55956;
  AtopLifetimeCamera()
      : m_camera("", Frame(kPictureBytes), 0),
        m_proxy(m_camera.Port(), kTrickleGapMs, kCameraPort) {
    m_proxy.PushesWithoutRequest();
  }
  int Port() override { return kCameraPort; }
  void EndStream() override { m_camera.DropAll(); }
  // The driver reaches the fixed port whatever port it is given, so the proxy is this camera's own.
  bool OverTcp() const override { return false; }
  void Turn(HostileProxy::Mode mode) override { m_proxy.Turn(mode); }
  bool WaitUntilHostile(int timeoutMs) override { return m_proxy.WaitUntilHostile(timeoutMs); }
  // The part without end: the sync and a header announcing a frame of the usual length, then
  // filler. Its pictures name no size beyond 704 x 288: the ones too big to take are whole frames
  // of 1.1 MB, longer than any the driver takes.
  bool PlayFault(StreamFault fault) override {
    return PlayProxyFault(m_proxy, fault) ||
           PlayFramedPushFault(m_camera.Fault(), fault, Frame(kPictureBytes).substr(0, 24),
                               Frame(1100000));
  }
  void Behave() override {
    m_proxy.Turn(HostileProxy::Mode::kPass);
    m_camera.Fault().Behave();
  }

 private:
  static constexpr size_t kPictureBytes = 2000;
  static std::string Frame(size_t bytes) { return fakes::AtopFrame(fakes::AtopPicture(4, bytes), 0x04); }
  fakes::AtopCamera m_camera;
  HostileProxy m_proxy;
};

inline DriverCase AtopCase() {
  DriverCase c{"atop", "atop_cam.so", "admin", "vorte", nullptr, CODEC_UNKNOWN,
               [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<AtopLifetimeCamera>(); }};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; no PTZ set-up.
  c.failingHostCalls = NoDigitalIo({"InitPTZCtrl"});
  c.connectMeetsCamera = false;
  return c;
}

}  // namespace netdev_lifetime
