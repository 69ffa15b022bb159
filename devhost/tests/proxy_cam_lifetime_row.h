// proxy_cam's row of the lifetime suite: appro_cam run in devhost against the scripted Appro
// camera (netdev_lifetime/appro_camera.h).
#pragma once

#include <string>

#include "netdev_lifetime/appro_camera.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

inline DriverCase ProxyApproCase() {
  DriverCase c{"proxy_appro", "proxy_cam.so", "Admin", "5172", nullptr, CODEC_MJPEG,
               [](const std::string&) { return ApproCamera(); }};
  // Every host call of the second thread's case answers a success against the row's camera.
  c.failingHostCalls = {};
  c.proxiedDriver = "appro_cam.so";
  return c;
}

}  // namespace netdev_lifetime
