// The scripted Appro camera (MJPEG), on a free port: appro_cam's row, proxy_cam's row (appro_cam run
// in devhost) and the Disconnect benchmark stream from it. Its picture is appro_cam's test picture.
#pragma once

#include <memory>
#include <string>

#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

// One part as the camera sends it: the picture's length and its resolution (width*height) in the
// part's header lines.
inline std::string ApproPart(const std::string& jpeg, const std::string& resolution) {
  return "\r\n--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) +
         "\r\nX-Resolution: " + resolution + "\r\n\r\n" + jpeg;
}

inline std::unique_ptr<FakeCamera> ApproCamera() {
  const std::string jpeg =
      ReadBinary(std::string(NETDEV_SOURCE_DIR) + "/common/drivers/appro_cam/tests/testdata/jpeg/testsrc_160x96.jpg");
  auto camera = std::make_unique<ScriptedHttpCamera>(
      "/ipcam/sjpeg.cgi", "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n",
      ApproPart(jpeg, "160*96"), [](const std::string& path) {
        if (path == "/") return Page("<OBJECT ID=\"VDC\" CODEBASE=\"/VDControl.CAB#version=1,0,0,38\"></OBJECT>");
        if (path == "/vb.htm") return Page("OK getformat=0'");
        if (path == "/imgtune.htm") return Page("var img={contrast:\"120\",sharpness:\"3\"};");
        return std::string("HTTP/1.0 404 Not Found\r\n\r\n");
      });
  // The only picture the faults make is the one too big to take, and its header says so.
  camera->PlayPushFaults("\r\n--myboundary\r\nContent-Type: image/jpeg\r\n",
                         [](const std::string& picture) { return ApproPart(picture, "40000*40000"); });
  return camera;
}

}  // namespace netdev_lifetime
