// cnb_cam's row of the lifetime suite: the fake camera's Param.cgi names a type-A platform and the
// RTSP server's port, whose /main is the server's H.264 stream (the IRTSPClient generation of the
// host's RTSP client library, frames through DeliverData).
#pragma once

#include <memory>
#include <string>

#include "fake_ini_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase CnbCase() {
  DriverCase
      c{
          "cnb",
          "cnb_cam.so",
          "admin",
          "4321",
          "CNB - IN-100(Main Stream)",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({0, {{"/main", "/h264"}}}, [](int rtspPort) -> std::unique_ptr<Pages> {
              auto pages = std::make_unique<PagesOf<fakes::FakeIniCamera>>();
              pages->fake.SetPage("/cgi-bin/Param.cgi", "sysinfo.platform = A_TYPE_X\r\nrtp.rtspport = " +
                                                            std::to_string(rtspPort) +
                                                            "\r\nvideo.codec = 3\r\nvideo.resolution = 6\r\n");
              return pages;
            });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; image
  // adjustment: GetVideoProcRange, SetVideoProcAmp (E_NOTIMPL).
  c.failingHostCalls = NoDigitalIo({"GetVideoProcRange", "SetVideoProcAmp"});
  return c;
}

}  // namespace netdev_lifetime
