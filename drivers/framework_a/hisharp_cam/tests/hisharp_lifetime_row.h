// hisharp_cam's row of the lifetime suite: the camera's key=value group pages (which name the RTSP
// port), the stream from the RTSP server.
#pragma once

#include <memory>
#include <string>

#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline std::unique_ptr<FakeCamera> HisharpCamera() {
  return MakeRtspCamera({}, [](int rtspPort) {
    return TextPages([rtspPort](const netdev_test::HttpRequestRecord& r) -> std::string {
      const std::string group = netdev_test::QueryValue(r.query, "group");
      if (group == "device") return "device.vendor=HiSharp\r\ndevice.model=HS-2010\r\n";
      if (group == "rtsp") return "rtsp.port=" + std::to_string(rtspPort) + "\r\n";
      if (group == "network") return "network.mac=00:11:22:33:44:55\r\n";
      return "";
    });
  });
}

inline DriverCase HisharpCase() {
  DriverCase c{"hisharp",
               "hisharp_cam.so",
               "admin",
               "4321",
               "HS-2010(H.264)",
               CODEC_H264,
               [](const std::string&) { return HisharpCamera(); },
               true};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: SetDoStatus
  // (E_INVALIDARG); PTZ set-up: InitPTZCtrl (E_FAIL); image adjustment: GetVideoProcAmp, SetVideoProcAmp
  // (E_FAIL).
  c.failingHostCalls = {"GetVideoProcAmp", "InitPTZCtrl", "SetDoStatus", "SetVideoProcAmp"};
  return c;
}

}  // namespace netdev_lifetime
