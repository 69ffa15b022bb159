// xvision_cam's row of the lifetime suite: a video server's MJPEG path ("E100 jpeg"), on the base's
// video thread, from a scripted camera on a free port that answers neither identification and
// sends its parts with the server's boundary.
#pragma once

#include <memory>
#include <string>

#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

inline std::unique_ptr<FakeCamera> XvisionMjpegCamera() {
  const std::string jpeg = ReadBinary(std::string(NETDEV_SOURCE_DIR) +
                                      "/common/drivers/appro_cam/tests/testdata/jpeg/testsrc_160x96.jpg");
  const std::string part = "--boundarydonotcross\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg + "\r\n";
  return std::make_unique<ScriptedHttpCamera>(
      "/", "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=boundarydonotcross\r\n\r\n",
      part, [](const std::string&) { return std::string("HTTP/1.0 404 Not Found\r\n\r\n"); });
}

inline DriverCase XvisionCase() {
  return {"xvision", "xvision_cam.so", "admin", "pw", "E100 jpeg", CODEC_MJPEG, [](const std::string&) {
            return XvisionMjpegCamera();
          }};
}

}  // namespace netdev_lifetime
