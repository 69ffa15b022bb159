// appro_cam's row of the lifetime suite: the scripted Appro camera (netdev_lifetime/appro_camera.h).
#pragma once

#include <string>

#include "netdev_lifetime/appro_camera.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

inline DriverCase ApproCase() {
  DriverCase c{"appro", "appro_cam.so", "Admin", "5172", nullptr, CODEC_MJPEG, [](const std::string&) {
                 return ApproCamera();
               }};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; no PTZ set-up.
  c.failingHostCalls = NoDigitalIo({"InitPTZCtrl"});
  return c;
}

}  // namespace netdev_lifetime
