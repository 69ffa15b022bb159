// lilin_cam_v2's row of the lifetime suite: the fake LILIN camera's pages (identification, the I/O
// page its polling thread reads), the stream from the RTSP server on the camera's fixed port 554
// (free in the program's network namespace).
#pragma once

#include <memory>
#include <string>

#include "fake_lilin_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase LilinCase() {
  DriverCase
      c{
          "lilin_cam_v2",
          "lilin_cam_v2.so",
          "admin",
          "4321",
          "IPR-1052(H.264)",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({554, {{"/rtsph264", "/h264"}}}, [](int) -> std::unique_ptr<Pages> {
              fakes::LilinCameraConfig config;
              config.password = "4321";
              return std::make_unique<PagesOf<fakes::FakeLilinCamera>>(config);
            });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: GetDoStatus
  // (E_NOTIMPL); image adjustment: GetVideoProcAmp, SetVideoProcAmp (E_FAIL).
  c.failingHostCalls = {"GetDoStatus", "GetVideoProcAmp", "SetVideoProcAmp"};
  return c;
}

}  // namespace netdev_lifetime
