// avtech_cam's row of the lifetime suite: the fake AVTECH camera's pages, the stream from the RTSP
// server on the camera's fixed port 554 (free in the program's network namespace).
#pragma once

#include <memory>
#include <string>

#include "fake_avtech_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline std::unique_ptr<FakeCamera> AvtechCamera() {
  return MakeRtspCamera({554, {{"/live/h264", "/h264"}}}, [](int) -> std::unique_ptr<Pages> {
    fakes::AvtechCameraConfig config;
    config.password = "4321";
    return std::make_unique<PagesOf<fakes::FakeAvtechCamera>>(config);
  });
}

inline DriverCase AvtechCase() {
  DriverCase c{"avtech",
               "avtech_cam.so",
               "admin",
               "4321",
               "AVM521(H.264)",
               CODEC_H264,
               [](const std::string&) { return AvtechCamera(); },
               true};
  // Host calls of the second thread's case that fail against the row's camera: image adjustment:
  // GetVideoProcAmp, SetVideoProcAmp (E_NOINTERFACE).
  c.failingHostCalls = {"GetVideoProcAmp", "SetVideoProcAmp"};
  return c;
}

}  // namespace netdev_lifetime
