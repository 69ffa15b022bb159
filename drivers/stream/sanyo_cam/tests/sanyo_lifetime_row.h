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
  // Each answer is one part: the part without end is an answer whose picture never ends, the
  // pictures too big to take are every answer.
  bool PlayFault(StreamFault fault) override {
    if (fault == StreamFault::kPictureTooBig) {
      m_camera.Set("/liveimg.cgi", fakes::SanyoPictureAnswer(netdev_test::BaselineJpeg(40000, 40000, 2000)));
      return true;
    }
    if (fault != StreamFault::kEndlessBody) return false;
    m_camera.OnStream("/liveimg.cgi", [](const std::string&, TcpConnection& c) {
      if (!c.Send(fakes::SanyoReply("--MJPEG\r\nContent-Type: image/jpeg\r\n\r\n",
                                    "Content-Type: multipart/x-mixed-replace; boundary=MJPEG\r\n")))
        return;
      const std::string filler(2000, 'Z');
      while (!c.Dropped() && c.Send(filler)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    return true;
  }
  void Behave() override { Resume(); }

 private:
  fakes::SanyoCamera m_camera;
};

inline DriverCase SanyoCase() {
  DriverCase c{"sanyo",
               "sanyo_cam.so",
               "guest",
               "tramb",
               "SANYO - VA-50LAN",
               CODEC_MJPEG,
               [](const std::string&) -> std::unique_ptr<FakeCamera> {
                 return std::make_unique<SanyoLifetimeCamera>();
               }};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: SetDoStatus
  // (E_NOTIMPL); no image adjustment.
  c.failingHostCalls = {"GetVideoProcAmp", "GetVideoProcRange", "SetDoStatus", "SetVideoProcAmp"};
  return c;
}

}  // namespace netdev_lifetime
