// etrovision_cam_v2's row of the lifetime suite: the fake camera's system_info.cgi names vendor,
// model and hidden model, the first stream comes from the RTSP server on the model section's port
// 554 (in the program's network namespace), which takes RTP over TCP only.
#pragma once

#include <memory>
#include <string>

#include "fake_ini_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase EtrovisionV2Case() {
  DriverCase
      c{
          "etrovision_v2",
          "etrovision_cam_v2.so",
          "admin",
          "4321",
          "EV8180U(Stream1)",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({.rtspPort = 554, .aliases = {{"/live1.sdp", "/h264"}}, .tcpOnly = true},
                                  [](int) -> std::unique_ptr<Pages> {
                                    auto pages = std::make_unique<PagesOf<fakes::FakeIniCamera>>();
                                    pages->fake.SetPage(
                                        "/config/system_info.cgi",
                                        "vendor=Etrovision\r\nmodel=EV8180U\r\nhiddenmod=EV8180U\r\n");
                                    return pages;
                                  });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: GetDiStatus,
  // GetDoStatus, SetDoStatus (E_FAIL); no PTZ set-up; image adjustment: GetVideoProcAmp, SetVideoProcAmp
  // (E_FAIL); profiles: LoadProfiles, GetProfileSettingsSize, GetProfileSettings, SetProfileSettings
  // (E_FAIL).
  c.failingHostCalls = {
      "GetDiStatus", "GetDoStatus",  "GetProfileSettings", "GetProfileSettingsSize", "GetVideoProcAmp",
      "InitPTZCtrl", "LoadProfiles", "SetDoStatus",        "SetProfileSettings",     "SetVideoProcAmp"};
  return c;
}

}  // namespace netdev_lifetime
