// samsung_cam_v2's row of the lifetime suite: the fake camera's stw.cgi pages (identification and
// RTP switches), the stream from the RTSP server on the model section's port 554 (free in the
// program's network namespace).
#pragma once

#include <memory>
#include <string>

#include "fake_ini_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase SamsungV2Case() {
  DriverCase
      c{
          "samsung_v2",
          "samsung_cam_v2.so",
          "admin",
          "4321",
          "SNP-6320(Stream1)",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({554, {{"/profile2/media.smp", "/h264"}}}, [](int) -> std::unique_ptr<Pages> {
              auto pages = std::make_unique<PagesOf<fakes::FakeIniCamera>>();
              pages->fake.SetPage("/public/stw.cgi",
                                  "Manufacturer=Samsung Techwin\r\nModel=SNP-6320\r\nrtspTcpEnable=1\r\n"
                                  "rtpUdpEnable=1\r\nrtpMulticastEnable=1\r\nrtspStandardPortEnable=1\r\n");
              return pages;
            });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; image
  // adjustment: GetVideoProcAmp (E_FAIL).
  c.failingHostCalls = NoDigitalIo({"GetVideoProcAmp"});
  return c;
}

}  // namespace netdev_lifetime
