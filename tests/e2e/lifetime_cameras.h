// Cameras and table rows of the lifetime suite that more than one program streams from (the
// early drivers' program, the ONVIF and proxy program, the Disconnect benchmark): the scripted
// Appro and FlexWATCH cameras and the fake MESSOA camera (MJPEG), each on a free port.
#pragma once

#include <memory>
#include <string>

#include "fw_fixtures.h"
#include "lifetime_suite.h"
#include "messoa_camera.h"

namespace netdev_lifetime {

// Wraps the test JPEG in one multipart part and gives ScriptedHttpCamera that part, the stream's
// path, its response head, and a function that picks a page by path.
inline std::unique_ptr<FakeCamera> ApproCamera() {
  const std::string jpeg =
      ReadBinary(std::string(NETDEV_SOURCE_DIR) + "/common/drivers/appro_cam/tests/testdata/jpeg/testsrc_160x96.jpg");
  // The leading CRLF ends the JPEG before it when parts follow one another, and the boundary has
  // to match the one in the response head below. Content-Length comes from the file, but
  // X-Resolution is written out: a picture of another size needs it changed too.
  const std::string part = "\r\n--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                           std::to_string(jpeg.size()) + "\r\nX-Resolution: 160*96\r\n\r\n" + jpeg;
  return std::make_unique<ScriptedHttpCamera>(
      "/ipcam/sjpeg.cgi", "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n",
      part, [](const std::string& path) {
        if (path == "/") return Page("<OBJECT ID=\"VDC\" CODEBASE=\"/VDControl.CAB#version=1,0,0,38\"></OBJECT>");
        if (path == "/vb.htm") return Page("OK getformat=0'");
        if (path == "/imgtune.htm") return Page("var img={contrast:\"120\",sharpness:\"3\"};");
        return std::string("HTTP/1.0 404 Not Found\r\n\r\n");
      });
}

inline std::unique_ptr<FakeCamera> FlexWatchCamera() {
  using namespace flexwatch::test;
  const Bytes frame = JpegAsSent(TestData("jpeg_320x240.jpg"));
  // The iterator pair copies the whole frame, zero bytes included; a C string would end at the
  // JPEG's first zero.
  std::string part = kPartHeader + std::string(frame.begin(), frame.end());
  return std::make_unique<ScriptedHttpCamera>(
      "/cgi-bin/fwstream.cgi", kOkStatus, part, [](const std::string& path) {
        if (path == "/cgi-bin/fwsysget.cgi") return Page("Version=2.1\r\nModel=1012\r\n");
        if (path == "/asp-get/fwvmdget.asp") return Page("VIDEO_FORMAT_CFG=1\r\nFRAMERATE=3\r\nCAMCOUNT=2\r\n");
        // An unlisted path gets a page here, where ApproCamera answers 404.
        return Page("OK");
      });
}

class MessoaCamera : public FakeCamera {
 public:
  // The frames go into the config before the camera is made from it, and Start runs here, so a
  // constructed object is already started when Port is asked.
  MessoaCamera() {
    fakes::MessoaCameraConfig config;
    config.jpegFrames = fakes::SplitJpegStream(
        ReadBinary(std::string(NETDEV_SOURCE_DIR) + "/common/drivers/appro_cam/tests/testdata/jpeg/testsrc_160x96.jpg"));
    m_camera = std::make_unique<fakes::MessoaCamera>(config);
    m_camera->Start();
  }
  int Port() override { return m_camera->Port(); }
  void EndStream() override { m_camera->DropStreams(); }

 private:
  std::unique_ptr<fakes::MessoaCamera> m_camera;
};

// Each call of the row's function makes a new camera; its string argument is ignored, as in the
// two rows below.
inline DriverCase ApproCase() {
  return {"appro", "appro_cam.so", "Admin", "5172", nullptr, CODEC_MJPEG,
          [](const std::string&) { return ApproCamera(); }};
}
inline DriverCase FlexWatchCase() {
  return {"flexwatch", "flexwatch_cam.so", "root", "zeph", "FlexWATCH - FW-1200", CODEC_MJPEG,
          [](const std::string&) { return FlexWatchCamera(); }};
}
inline DriverCase MessoaCase() {
  // The written return type converts to the base pointer that ApproCamera and FlexWatchCamera
  // return already.
  return {"messoa", "messoa_cam.so", "admin", "secret", "NCB855(MJPEG)", CODEC_MJPEG,
          [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<MessoaCamera>(); }};
}

}  // namespace netdev_lifetime
