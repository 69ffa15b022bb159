// mrs_cam's row of the lifetime suite: the fake server's summary names capture device 7 with its
// first channel streaming, whose stream comes from the RTSP server on the shipped model's port 554
// (in the program's network namespace, RTP over TCP only) through the third client generation.
#pragma once

#include <memory>
#include <string>

#include "fake_ini_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase MrsCase() {
  DriverCase
      c{
          "mrs",
          "mrs_cam.so",
          "admin",
          "4321",
          "MRS Server(Device1 Channel1)",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera(
                {.rtspPort = 554, .aliases = {{"/stream/device_7_camera_1.sdp", "/h264"}}, .tcpOnly = true},
                [](int) -> std::unique_ptr<Pages> {
                  auto pages = std::make_unique<PagesOf<fakes::FakeIniCamera>>();
                  pages->fake.SetPage(
                      "/queries/getdevicessummary",
                      "<mrs:Message xmlns:mrs=\"urn:x-mrs\"><mrs:DevicesSummary>"
                      "<mrs:CaptureDevices DeviceID=\"7\"><mrs:Name>Front</mrs:Name><mrs:VideoChannels>"
                      "<mrs:VideoChannel><mrs:Index>0</mrs:Index><mrs:Streaming>True</mrs:Streaming>"
                      "</mrs:VideoChannel></mrs:VideoChannels></mrs:CaptureDevices>"
                      "</mrs:DevicesSummary></mrs:Message>");
                  return pages;
                });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; no PTZ set-up;
  // image adjustment: GetVideoProcAmp, SetVideoProcAmp (E_FAIL).
  c.failingHostCalls = NoDigitalIo({"GetVideoProcAmp", "InitPTZCtrl", "SetVideoProcAmp"});
  return c;
}

}  // namespace netdev_lifetime
