// shany_cam's row of the lifetime suite: the fake Shany camera's pages (identification, the
// digital-I/O page its polling thread reads), the stream from the RTSP server on the camera's
// fixed port 554 (free in the program's network namespace).
#pragma once

#include <memory>
#include <string>

#include "fake_shany_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline std::unique_ptr<FakeCamera> ShanyCamera() {
  return MakeRtspCamera({554, {{"/h264", "/h264"}}}, [](int) -> std::unique_ptr<Pages> {
    fakes::ShanyCameraConfig config;
    config.password = "4321";
    return std::make_unique<PagesOf<fakes::FakeShanyCamera>>(config);
  });
}

inline DriverCase ShanyCase() {
  DriverCase c{"shany", "shany_cam.so", "admin", "4321", "IPC100(H.264)", CODEC_H264,
               [](const std::string&) { return ShanyCamera(); }, true};
  // Every host call of the second thread's case answers a success against the row's camera.
  c.failingHostCalls = {};
  c.talkBackPort = 556;  // the camera's raw talk-back port
  return c;
}

}  // namespace netdev_lifetime
