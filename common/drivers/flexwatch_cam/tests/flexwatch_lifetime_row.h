// flexwatch_cam's row of the lifetime suite: the scripted FlexWATCH camera (MJPEG), on a free port.
#pragma once

#include <memory>
#include <string>

#include "fw_fixtures.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

inline std::unique_ptr<FakeCamera> FlexWatchCamera() {
  using namespace flexwatch::test;
  const Bytes frame = JpegAsSent(TestData("jpeg_320x240.jpg"));
  std::string part = kPartHeader + std::string(frame.begin(), frame.end());
  return std::make_unique<ScriptedHttpCamera>(
      "/cgi-bin/fwstream.cgi", kOkStatus, part, [](const std::string& path) {
        if (path == "/cgi-bin/fwsysget.cgi") return Page("Version=2.1\r\nModel=1012\r\n");
        if (path == "/asp-get/fwvmdget.asp") return Page("VIDEO_FORMAT_CFG=1\r\nFRAMERATE=3\r\nCAMCOUNT=2\r\n");
        return Page("OK");
      });
}

inline DriverCase FlexWatchCase() {
  return {"flexwatch", "flexwatch_cam.so", "root", "zeph", "FlexWATCH - FW-1200", CODEC_MJPEG,
          [](const std::string&) { return FlexWatchCamera(); }};
}

}  // namespace netdev_lifetime
