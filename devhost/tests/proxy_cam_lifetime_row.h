// proxy_cam's row of the lifetime suite: appro_cam run in devhost against the scripted Appro
// camera.
#pragma once

#include <string>

#include "common/drivers/appro_cam/tests/appro_lifetime_row.h"

namespace netdev_lifetime {

inline DriverCase ProxyApproCase() {
  DriverCase c{"proxy_appro", "proxy_cam.so", "Admin", "5172", nullptr, CODEC_MJPEG,
               [](const std::string&) { return ApproCamera(); }};
  c.proxiedDriver = "appro_cam.so";
  return c;
}

}  // namespace netdev_lifetime
