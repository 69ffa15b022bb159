// fine_cam_v4's row of the lifetime suite: the camera's key=value system page, the stream from the
// RTSP server on the camera's fixed port 554 (free in the program's network namespace).
#pragma once

#include <memory>
#include <string>

#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline std::unique_ptr<FakeCamera> FineCamera() {
  return MakeRtspCamera({554, {{"/stream1", "/h264"}}}, [](int) {
    return TextPages([](const netdev_test::HttpRequestRecord& r) -> std::string {
      if (r.path == "/cgi-bin/cmd/system") return "VENDOR=Fine\r\nMODEL_NAME=FN-2010\r\nMAC_ADDRESS=00:11:22:33:44:55\r\n";
      return "";
    });
  });
}

inline DriverCase FineCase() {
  DriverCase c{"fine",
               "fine_cam_v4.so",
               "admin",
               "4321",
               "FN-2010(Stream1)",
               CODEC_H264,
               [](const std::string&) { return FineCamera(); },
               true};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: SetDoStatus
  // (E_INVALIDARG); PTZ set-up: InitPTZCtrl (E_FAIL); image adjustment: GetVideoProcAmp, SetVideoProcAmp
  // (E_NOINTERFACE); profiles: GetProfileSettingsSize, GetProfileSettings, SetProfileSettings (E_FAIL,
  // E_INVALIDARG).
  c.failingHostCalls = {"GetProfileSettings", "GetProfileSettingsSize", "GetVideoProcAmp", "InitPTZCtrl",
                        "SetDoStatus",        "SetProfileSettings",     "SetVideoProcAmp"};
  return c;
}

}  // namespace netdev_lifetime
