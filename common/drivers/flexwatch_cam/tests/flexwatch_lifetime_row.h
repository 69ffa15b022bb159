// flexwatch_cam's row of the lifetime suite: the scripted FlexWATCH camera (MJPEG), on a free port.
#pragma once

#include <memory>
#include <string>

#include "fw_fixtures.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

inline std::unique_ptr<FakeCamera> FlexWatchCamera() {
  using namespace flexwatch::test;
  const auto part = [](const std::string& jpeg) {
    const Bytes frame = JpegAsSent(Bytes(jpeg.begin(), jpeg.end()));
    return kPartHeader + std::string(frame.begin(), frame.end());
  };
  const Bytes jpeg = TestData("jpeg_320x240.jpg");
  auto camera = std::make_unique<ScriptedHttpCamera>(
      "/cgi-bin/fwstream.cgi", kOkStatus, part(std::string(jpeg.begin(), jpeg.end())), [](const std::string& path) {
        if (path == "/cgi-bin/fwsysget.cgi") return Page("Version=2.1\r\nModel=1012\r\n");
        if (path == "/asp-get/fwvmdget.asp") return Page("VIDEO_FORMAT_CFG=1\r\nFRAMERATE=3\r\nCAMCOUNT=2\r\n");
        return Page("OK");
      });
  // A part without end: its frame header announces the longest frame the camera may send, and
  // the frame never gets there.
  Bytes endless = JpegAsSent(jpeg);
  endless.resize(66);
  PutLength(endless.data(), kMaxFrameLength);
  camera->PlayPushFaults(kPartHeader.substr(0, kPartHeader.size() - 2), part,
                         kPartHeader + std::string(endless.begin(), endless.end()));
  return camera;
}

inline DriverCase FlexWatchCase() {
  return {"flexwatch", "flexwatch_cam.so", "root", "zeph", "FlexWATCH - FW-1200", CODEC_MJPEG,
          [](const std::string&) { return FlexWatchCamera(); }};
}

}  // namespace netdev_lifetime
