// sanyo_cam's row of the lifetime suite: the fake SANYO camera's pages and its liveimg.cgi, which
// answers one JPEG picture per connection, on a free port.
#pragma once

#include <memory>
#include <string>

#include "fake_sanyo_camera.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class SanyoLifetimeCamera : public FakeCamera {
 public:
  SanyoLifetimeCamera() {
    m_camera.Set("/cgi-bin/cam_set.cgi", fakes::SanyoReply("no marker"));
    m_camera.Set("/liveimg.cgi",
                 fakes::SanyoPictureAnswer(ReadBinary(std::string(NETDEV_SOURCE_DIR) +
                                                      "/tests/support/media/sanyo/testsrc_176x144.jpg")));
  }
  int Port() override { return m_camera.Port(); }
  // Each picture has its own connection: the camera stops answering, so the next one reports.
  void EndStream() override {
    m_camera.Set("/liveimg.cgi", "");
    m_camera.DropAll();
  }
  void Resume() override {
    m_camera.Set("/liveimg.cgi",
                 fakes::SanyoPictureAnswer(ReadBinary(std::string(NETDEV_SOURCE_DIR) +
                                                      "/tests/support/media/sanyo/testsrc_176x144.jpg")));
  }

 private:
  fakes::SanyoCamera m_camera;
};

inline DriverCase SanyoCase() {
  return {"sanyo",
          "sanyo_cam.so",
          "guest",
          "tramb",
          "SANYO - VA-50LAN",
          CODEC_MJPEG,
          [](const std::string&) -> std::unique_ptr<FakeCamera> {
            return std::make_unique<SanyoLifetimeCamera>();
          }};
}

}  // namespace netdev_lifetime
