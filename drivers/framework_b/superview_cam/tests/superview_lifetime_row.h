// superview_cam's row of the lifetime suite: the camera's port page names the RTSP server's port,
// the stream comes by the INI file's path.
#pragma once

#include <memory>
#include <string>

#include "fake_superview_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase SuperviewCase() {
  DriverCase
      c{
          "superview_cam",
          "superview_cam.so",
          "admin",
          "4321",
          "SV-IPC100",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({0, {{"/live/main", "/h264"}}}, [](int rtspPort) -> std::unique_ptr<Pages> {
              auto pages = std::make_unique<PagesOf<fakes::FakeSuperviewCamera>>();
              pages->fake.SetPorts("\"6000\";", "\"" + std::to_string(rtspPort) + "\";");
              return pages;
            });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; PTZ set-up:
  // InitPTZCtrl (E_FAIL).
  c.failingHostCalls = NoDigitalIo({"InitPTZCtrl"});
  return c;
}

}  // namespace netdev_lifetime
