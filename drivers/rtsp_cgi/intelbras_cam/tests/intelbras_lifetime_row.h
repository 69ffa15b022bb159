// intelbras_cam's row of the lifetime suite: the fake camera's magicBox.cgi names the type, the
// stream is the RTSP server's H.264 stream at cam/realmonitor on port 554 (the driver's fixed
// port, in the program's network namespace).
#pragma once

#include <memory>
#include <string>

#include "fake_ini_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase IntelbrasCase() {
  DriverCase
      c{
          "intelbras",
          "intelbras_cam.so",
          "admin",
          "4321",
          "intelbras - VIP 1120",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({554, {{"/cam/realmonitor", "/h264"}}}, [](int) -> std::unique_ptr<Pages> {
              auto pages = std::make_unique<PagesOf<fakes::FakeIniCamera>>();
              pages->fake.SetPage("/cgi-bin/magicBox.cgi", "deviceType=VIP 1120\r\n");
              return pages;
            });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; image
  // adjustment: GetVideoProcAmp, SetVideoProcAmp (E_FAIL).
  c.failingHostCalls = NoDigitalIo({"GetVideoProcAmp", "SetVideoProcAmp"});
  return c;
}

}  // namespace netdev_lifetime
