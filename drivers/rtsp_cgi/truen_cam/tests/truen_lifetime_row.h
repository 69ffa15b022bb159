// truen_cam's row of the lifetime suite: the fake TRUEN camera's httpapi pages name a camera and
// the RTSP server's port, whose video1 is the server's H.264 stream (the IRTSPClient generation
// of the host's RTSP client library).
#pragma once

#include <memory>
#include <string>

#include "fake_truen_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase TruenCase() {
  DriverCase
      c{
          "truen",
          "truen_cam.so",
          "admin",
          "4321",
          "TRUEN - TCAM Series(Primary)",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({0, {{"/video1", "/h264"}}}, [](int rtspPort) -> std::unique_ptr<Pages> {
              auto pages = std::make_unique<PagesOf<fakes::FakeTruenCamera>>("admin", "4321");
              pages->fake.SetPage("system", "SYS_ISIPCAM=1\r\nSYS_NUMOFSENSOR=1\r\nSYS_NUMOFALARM=1\r\n");
              pages->fake.SetPage("video", "VID_RESOLUTION=8\r\nVID_FRAMERATE=0\r\n");
              pages->fake.SetPage("network", "NET_RTSPPORT=" + std::to_string(rtspPort) + "\r\n");
              pages->fake.SetPage("audio", "AUD_ALGORITHM=0\r\n");
              return pages;
            });
          },
          true};
  // Every host call of the second thread's case answers a success against the row's camera.
  c.failingHostCalls = {};
  return c;
}

}  // namespace netdev_lifetime
