// asoni_cam_v3's row of the lifetime suite: the fake Asoni camera's vb.htm page, the stream from
// the RTSP server on the camera's fixed port 554 (free in the program's network namespace).
#pragma once

#include <memory>
#include <string>

#include "fake_asoni_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase AsoniCase() {
  DriverCase
      c{
          "asoni_cam_v3",
          "asoni_cam_v3.so",
          "admin",
          "4321",
          "CAM5M(H.264)",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({554, {{"/stream1", "/h264"}}}, [](int) -> std::unique_ptr<Pages> {
              fakes::AsoniCameraConfig config;
              config.password = "4321";
              return std::make_unique<PagesOf<fakes::FakeAsoniCamera>>(config);
            });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; PTZ set-up:
  // InitPTZCtrl (E_FAIL); image adjustment: GetVideoProcAmp, SetVideoProcAmp (E_FAIL).
  c.failingHostCalls = NoDigitalIo({"GetVideoProcAmp", "InitPTZCtrl", "SetVideoProcAmp"});
  return c;
}

}  // namespace netdev_lifetime
