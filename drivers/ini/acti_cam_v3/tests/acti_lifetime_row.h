// acti_cam_v3's row of the lifetime suite: the fake camera's system page names maker and model,
// the stream comes from the RTSP server on the model section's port 7070 (in the program's network
// namespace).
#pragma once

#include <memory>
#include <string>

#include "fake_ini_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase ActiV3Case() {
  DriverCase
      c{
          "acti_v3",
          "acti_cam_v3.so",
          "admin",
          "4321",
          "KCM-5211",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({7070, {{"/stream1", "/h264"}}}, [](int) -> std::unique_ptr<Pages> {
              auto pages = std::make_unique<PagesOf<fakes::FakeIniCamera>>();
              pages->fake.SetPage("/cgi-bin/system", "FACTORY_DEFAULT_TYPE=ACTi\r\nPRODUCT_ID=KCM-5211\r\n");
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
