// messoa_cam_v3's row of the lifetime suite: the camera's parameter page names the model and the
// RTSP port, the stream comes from the RTSP server by the INI file's path.
#pragma once

#include <memory>
#include <string>

#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline std::unique_ptr<Pages> MessoaV3Pages(int rtspPort) {
  auto pages = std::make_unique<PagesOf<netdev_test::HttpFakeServer>>();
  pages->fake.On("GET", "/cgi-bin/admin/param.cgi", [rtspPort](const netdev_test::HttpRequestRecord& r) {
    if (r.query == "type=Get&System.Info.Model") return netdev_test::HttpReply{200, "System.Info.Model=NCR870\r\n"};
    if (r.query == "type=Get&Network.RTSP.Port")
      return netdev_test::HttpReply{200, "Network.RTSP.Port=" + std::to_string(rtspPort) + "\r\n"};
    return netdev_test::HttpReply{404, "no"};
  });
  return pages;
}

inline DriverCase MessoaV3Case() {
  DriverCase c{"messoa_cam_v3",
               "messoa_cam_v3.so",
               "admin",
               "4321",
               "NCR870",
               CODEC_H264,
               [](const std::string&) {
                 return MakeRtspCamera({0, {{"/liveh264", "/h264"}}}, MessoaV3Pages);
               },
               true};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; image
  // adjustment: GetVideoProcAmp, SetVideoProcAmp (E_FAIL).
  c.failingHostCalls = NoDigitalIo({"GetVideoProcAmp", "SetVideoProcAmp"});
  return c;
}

}  // namespace netdev_lifetime
