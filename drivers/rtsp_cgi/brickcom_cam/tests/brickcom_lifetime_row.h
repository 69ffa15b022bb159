// brickcom_cam's row of the lifetime suite: the fake camera's system.cgi names the model and
// rtsp.cgi the RTSP server's port, whose stream/bidirect/channel1 is the server's H.264 stream,
// opened through the HTTP tunnel; gpio.cgi answers the state thread.
#pragma once

#include <memory>
#include <string>

#include "fake_ini_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase BrickcomCase() {
  DriverCase
      c{
          "brickcom",
          "brickcom_cam.so",
          "admin",
          "4321",
          "Brickcom - XY-100",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({0, {{"/stream/bidirect/channel1", "/h264"}}},
                                  [](int rtspPort) -> std::unique_ptr<Pages> {
                                    auto pages = std::make_unique<PagesOf<fakes::FakeIniCamera>>();
                                    pages->fake.SetPage("/cgi-bin/system.cgi", "Brickcom\r\nproductName=XY-100\r\n");
                                    pages->fake.SetPage("/cgi-bin/rtsp.cgi",
                                                        "rtsp.port=" + std::to_string(rtspPort) + "\r\n");
                                    pages->fake.SetPage("/cgi-bin/gpio.cgi", "di1.status=0\r\ndo1.status=1\r\n");
                                    return pages;
                                  });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: no PTZ set-up; image
  // adjustment: GetVideoProcAmp, SetVideoProcAmp (E_FAIL).
  c.failingHostCalls = {"GetVideoProcAmp", "InitPTZCtrl", "SetVideoProcAmp"};
  return c;
}

}  // namespace netdev_lifetime
