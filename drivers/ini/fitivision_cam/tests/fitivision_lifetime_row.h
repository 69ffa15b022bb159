// fitivision_cam's row of the lifetime suite: the fake camera's param.cgi names brand and model, the
// merged H.264/MPEG-4 entry streams H.264 from the RTSP server on the model section's port 554 (in
// the program's network namespace), which takes RTP over TCP only.
#pragma once

#include <memory>
#include <string>

#include "fake_ini_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase FitivisionCase() {
  DriverCase
      c{
          "fitivision",
          "fitivision_cam.so",
          "admin",
          "4321",
          "CS-130(H.264/MPEG4)",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({.rtspPort = 554, .aliases = {{"/live.sdp", "/h264"}}, .tcpOnly = true},
                                  [](int) -> std::unique_ptr<Pages> {
                                    auto pages = std::make_unique<PagesOf<fakes::FakeIniCamera>>();
                                    pages->fake.SetPage("/cgi/admin/param.cgi",
                                                        "Brand=Fitivision\r\nProdShortName=CS-130\r\n");
                                    return pages;
                                  });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; image
  // adjustment: GetVideoProcAmp (E_FAIL).
  c.failingHostCalls = NoDigitalIo({"GetVideoProcAmp"});
  return c;
}

}  // namespace netdev_lifetime
