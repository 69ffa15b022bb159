// arecontvision_cam's row of the lifetime suite: the fake Arecont camera's server-push stream of
// H.264 key parts, on a free port.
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

 private:
  static fakes::ArecontConfig Config() {
    fakes::ArecontConfig c;
    c.streamBody = "\r\n" + fakes::ArecontCamera::Boundary();
    c.repeated = fakes::ArecontCamera::Part("video/H.264I", fakes::ArecontCamera::H264Key(320, 240, 2000));
    return c;
  }
  fakes::ArecontCamera m_camera;
};

inline DriverCase ArecontCase() {
  return {"arecont", "arecontvision_cam.so", "root", "zeph", nullptr, CODEC_H264,
          [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<ArecontLifetimeCamera>(); }};
}

}  // namespace netdev_lifetime
