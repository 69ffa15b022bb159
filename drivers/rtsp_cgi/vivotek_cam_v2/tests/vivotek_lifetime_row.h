// vivotek_cam_v2's row of the lifetime suite: the fake camera's sysinfo.cgi names the model and the
// RTSP server's port, whose live.sdp is the server's H.264 stream.
#pragma once

#include <memory>
#include <string>

#include "fake_ini_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase VivotekV2Case() {
  DriverCase
      c{
          "vivotek_v2",
          "vivotek_cam_v2.so",
          "admin",
          "4321",
          "VIVOTEK_V2 - IP8330",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({0, {{"/live.sdp", "/h264"}}}, [](int rtspPort) -> std::unique_ptr<Pages> {
              auto pages = std::make_unique<PagesOf<fakes::FakeIniCamera>>();
              pages->fake.SetPage("/cgi-bin/sysinfo.cgi",
                                  "Model=IP8330\r\nRTSPPort=" + std::to_string(rtspPort) + "\r\n");
              return pages;
            });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: GetDiStatus,
  // GetDoStatus, SetDoStatus (E_FAIL); no PTZ set-up; image adjustment: GetVideoProcAmp, SetVideoProcAmp
  // (E_FAIL).
  c.failingHostCalls = {"GetDiStatus", "GetDoStatus", "GetVideoProcAmp",
                        "InitPTZCtrl", "SetDoStatus", "SetVideoProcAmp"};
  return c;
}

}  // namespace netdev_lifetime
