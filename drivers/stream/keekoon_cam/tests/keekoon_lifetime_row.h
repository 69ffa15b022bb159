// keekoon_cam's row of the lifetime suite: the fake camera of the streaming library on a free port,
// a key frame and then P slices every 10 ms; once the stream ends it refuses logins until resumed,
// so the video thread's reconnect reports a status. Its proxies turn hostile without waiting for an
// HTTP request and trickle without an HTTP status line: the library's exchanges are lines of its own.
#pragma once

#include <memory>
#include <string>

#include "fake_tstch6_camera.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class KeekoonLifetimeCamera : public FakeCamera {
 public:
  KeekoonLifetimeCamera() : m_camera(Config()), m_proxy(m_camera.Port(), kTrickleGapMs) {
    m_proxy.PushesWithoutRequest();
    m_proxy.SetTrickleHead("");
  }
  int Port() override { return m_proxy.Port(); }
  bool OverTcp() const override { return false; }
  void Turn(HostileProxy::Mode mode) override { m_proxy.Turn(mode); }
  bool WaitUntilHostile(int timeoutMs) override { return m_proxy.WaitUntilHostile(timeoutMs); }
  // The part without end: a video record's head announcing the usual key frame's length, then
  // filler. The pictures too big to take: key frames whose sequence parameter set gives 40000 x
  // 40000.
  bool PlayFault(StreamFault fault) override {
    return PlayProxyFault(m_proxy, fault) ||
           PlayFramedPushFault(m_camera.Fault(), fault, KeyFrame().substr(0, 5),
                               fakes::TstNalRecord(netdev_test::H264SequenceParameterSet(40000, 40000)) + KeyFrame());
  }
  void Behave() override {
    m_proxy.Turn(HostileProxy::Mode::kPass);
    m_camera.Fault().Behave();
  }
  int TurnBeforeConnect(HostileProxy::Mode mode) override {
    m_front = std::make_unique<HostileProxy>(m_camera.Port(), kTrickleGapMs);
    m_front->PushesWithoutRequest();
    m_front->SetTrickleHead("");
    m_front->Turn(mode);
    return m_front->Port();
  }
  bool WaitUntilConnectMeetsHostile(int timeoutMs) override { return m_front && m_front->WaitUntilHostile(timeoutMs); }
  void EndStream() override {
    m_camera.Change([](fakes::TstConfig& c) { c.refuseLogin = true; });
    m_camera.DropAll();
  }
  void Resume() override {
    m_camera.Change([](fakes::TstConfig& c) { c.refuseLogin = false; });
  }

 private:
  static std::string KeyFrame() { return fakes::TstNalRecord("\x65" + std::string(2000, '\x42')); }
  static fakes::TstConfig Config() {
    fakes::TstConfig c;
    c.user = "admin";
    c.password = "lifetime";
    c.opening = fakes::TstNalRecord("\x67\x42\x00\x1e") + KeyFrame();
    c.repeated = fakes::TstNalRecord("\x41" + std::string(256, '\x07')) + fakes::TstRecord(2, std::string(164, 'a'));
    return c;
  }
  fakes::TstCamera m_camera;
  HostileProxy m_proxy;
  std::unique_ptr<HostileProxy> m_front;
};

inline DriverCase KeekoonCase() {
  DriverCase c{"keekoon",
               "keekoon_cam.so",
               "admin",
               "lifetime",
               nullptr,
               CODEC_H264,
               [](const std::string&) -> std::unique_ptr<FakeCamera> {
                 return std::make_unique<KeekoonLifetimeCamera>();
               }};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; no image
  // adjustment.
  c.failingHostCalls = NoDigitalIo({"GetVideoProcAmp", "GetVideoProcRange", "SetVideoProcAmp"});
  return c;
}

}  // namespace netdev_lifetime
