// stardot_cam's row of the lifetime suite: the fake camera's info page names the model, the
// stream comes from the RTSP server on port 554 (in the program's network namespace).
#pragma once

#include <memory>
#include <string>

#include "fake_ini_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase StarDotCase() {
  DriverCase
      c{
          "stardot",
          "stardot_cam.so",
          "admin",
          "4321",
          "NetCamSC",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({554, {{"/nph-h264.cgi", "/h264"}}}, [](int) -> std::unique_ptr<Pages> {
              auto pages = std::make_unique<PagesOf<fakes::FakeIniCamera>>();
              pages->fake.SetPage("/info.cgi", "model=NetCamSC-IR\r\n");
              return pages;
            });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; no PTZ set-up;
  // image adjustment: GetVideoProcAmp, SetVideoProcAmp (E_FAIL).
  c.failingHostCalls = NoDigitalIo({"GetVideoProcAmp", "InitPTZCtrl", "SetVideoProcAmp"});
  return c;
}

}  // namespace netdev_lifetime
