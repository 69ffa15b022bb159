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
      : m_camera("", fakes::AtopFrame(fakes::AtopPicture(4, 2000), 0x04), 0),
        m_proxy(m_camera.Port(), kTrickleGapMs, kCameraPort) {
    m_proxy.PushesWithoutRequest();
  }
  int Port() override { return kCameraPort; }
  void EndStream() override { m_camera.DropAll(); }
  // The driver reaches the fixed port whatever port it is given, so the proxy is this camera's own.
  bool OverTcp() const override { return false; }
  void Turn(HostileProxy::Mode mode) override { m_proxy.Turn(mode); }
  bool WaitUntilHostile(int timeoutMs) override { return m_proxy.WaitUntilHostile(timeoutMs); }
  bool PlayFault(StreamFault fault) override { return PlayProxyFault(m_proxy, fault); }
  void Behave() override { m_proxy.Turn(HostileProxy::Mode::kPass); }

 private:
  fakes::AtopCamera m_camera;
  HostileProxy m_proxy;
};

inline DriverCase AtopCase() {
  DriverCase c{"atop", "atop_cam.so", "admin", "vorte", nullptr, CODEC_UNKNOWN,
               [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<AtopLifetimeCamera>(); }};
  c.connectMeetsCamera = false;
  return c;
}

}  // namespace netdev_lifetime
