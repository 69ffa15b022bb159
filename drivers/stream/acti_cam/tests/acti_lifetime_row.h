// acti_cam's row of the lifetime suite: a fake ACTi camera that serves its CGI and its stream on
// one free port (it names no other video port), so the hostile proxy in front of it reaches both:
// the 128-byte login, then MJPEG frames with 12-byte headers.
#pragma once

#include <memory>
#include <string>

#include "fake_acti_camera.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class ActiLifetimeCamera : public FakeCamera {
 public:
  ActiLifetimeCamera()
      : m_frame(fakes::ActiFrame(
            4, ReadBinary(std::string(NETDEV_SOURCE_DIR) + "/tests/support/media/icantek/testsrc_176x144.jpg"), 5, 15)),
        m_server([this](TcpConnection& c) { Serve(c); }) {}
  int Port() override { return m_server.Port(); }
  void EndStream() override { m_server.DropAll(); }
  // A frame's header announces its length: the frame without end announces the longest any peer
  // may, and its bytes never get there.
  bool PlayFault(StreamFault fault) override {
    if (fault == StreamFault::kPictureTooBig) {
      m_fault.Play("", fakes::ActiFrame(4, netdev_test::BaselineJpeg(40000, 40000, 2000), 5, 15));
      return true;
    }
    if (fault != StreamFault::kEndlessBody) return false;
    m_fault.Play(fakes::ActiHeader(4, static_cast<int32_t>(kMaxFrameLength)) +
                     fakes::ActiFrame(4, "", 5, 15).substr(12),
                 std::string(2000, 'Z'));
    return true;
  }
  void Behave() override { m_fault.Behave(); }

 private:
  void Serve(TcpConnection& c) {
    std::string start;
    if (!c.Receive(4, &start)) return;
    if (start == "GET ") {
      std::string request;
      if (!c.ReceiveUntil("\r\n\r\n", &request)) return;
      std::string body = "PORT_HTTP='80'\r\n";
      if (request.find("&SYSTEM_INFO ") != std::string::npos) body = "Production ID = ACM4200\r\nCompany Name = ACTi\r\n";
      if (request.find("&VIDEO_STATUS ") != std::string::npos) body = "VIDEO_RESOLUTION='N176x144'\r\n";
      c.Send(Page(body));
      return;
    }
    std::string login;
    if (!c.Receive(124, &login)) return;
    if (!c.Send(std::string(128, '\0'))) return;
    int faultsSeen = 0;
    while (!c.Dropped() && c.Send(m_fault.Next(m_frame, &faultsSeen)))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string m_frame;
  netdev_test::PushFault m_fault;
  ScriptedTcpServer m_server;
};

inline DriverCase ActiCase() {
  DriverCase c{"acti",
               "acti_cam.so",
               "Admin",
               "570938",
               nullptr,
               CODEC_MJPEG,
               [](const std::string&) -> std::unique_ptr<FakeCamera> {
                 return std::make_unique<ActiLifetimeCamera>();
               }};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; PTZ set-up:
  // InitPTZCtrl (E_FAIL).
  c.failingHostCalls = NoDigitalIo({"InitPTZCtrl"});
  return c;
}

}  // namespace netdev_lifetime
