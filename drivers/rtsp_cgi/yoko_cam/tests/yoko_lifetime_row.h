// yoko_cam's row of the lifetime suite: the fake camera's param.cgi names the RTSP server's port,
// whose jpegmp2 is the server's H.264 stream (the IRTSPClient generation of the host's RTSP client
// library; any codec but MPEG-4 opens that path).
#pragma once

#include <memory>
#include <string>

#include "fake_ini_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase YokoCase() {
  DriverCase
      c{
          "yoko",
          "yoko_cam.so",
          "admin",
          "4321",
          "YOKO - IP3400(MPEG4)",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({0, {{"/jpegmp2", "/h264"}}}, [](int rtspPort) -> std::unique_ptr<Pages> {
              auto pages = std::make_unique<PagesOf<fakes::FakeIniCamera>>();
              pages->fake.SetPage("/ips/param.cgi", "IpDevice.deviceModelName=IP3400\r\nPort.rtspPort=" +
                                                        std::to_string(rtspPort) + "\r\n");
              return pages;
            });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; no PTZ set-up;
  // no image adjustment.
  c.failingHostCalls =
      NoDigitalIo({"GetVideoProcAmp", "GetVideoProcRange", "InitPTZCtrl", "SetVideoProcAmp"});
  return c;
}

}  // namespace netdev_lifetime
