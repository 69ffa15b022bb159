// generic_cam's row of the lifetime suite: any ONVIF camera (the fake ONVIF device), its stream
// from the RTSP server, streamed by the class's ONVIF layer.
#pragma once

#include <memory>
#include <string>

#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase GenericCamCase() {
  DriverCase
      c{
          "generic_cam",
          "generic_cam.so",
          "admin",
          "4321",
          "ONVIF",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({0, {}, true}, [](int rtspPort) { return OnvifPages(rtspPort, "Acme", "AV-100"); });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; PTZ set-up:
  // InitPTZCtrl (E_FAIL).
  c.failingHostCalls = NoDigitalIo({"InitPTZCtrl"});
  return c;
}

}  // namespace netdev_lifetime
