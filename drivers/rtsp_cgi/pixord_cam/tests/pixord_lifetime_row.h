// pixord_cam's row of the lifetime suite: a fake PiXORD camera of the var.htm family, whose
// settings page names the RTSP server's port, where "/" is the server's H.264 stream (the
// IRTSPClient generation of the host's RTSP client library).
#pragma once

#include <memory>
#include <string>

#include "fake_pixord_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase PixordCase() {
  DriverCase
      c{
          "pixord",
          "pixord_cam.so",
          "admin",
          "4321",
          "PiXORD - P4xx",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({0, {{"/", "/h264"}}}, [](int rtspPort) -> std::unique_ptr<Pages> {
              auto pages = std::make_unique<PagesOf<fakes::FakePixordCamera>>("admin", "4321");
              pages->fake.SetPage("/var.htm", "<input name=\"manual_mac\" value='00:0F:AA:12:34:90'>"
                                              "<input name=\"manual_rtspport\" value='" +
                                                  std::to_string(rtspPort) + "'>");
              return pages;
            });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: InitDioCtrl,
  // GetDiStatus, GetDoStatus, SetDoStatus (E_FAIL); image adjustment: GetVideoProcAmp, SetVideoProcAmp
  // (E_FAIL).
  c.failingHostCalls = {"GetDiStatus", "GetDoStatus", "GetVideoProcAmp",
                        "InitDioCtrl", "SetDoStatus", "SetVideoProcAmp"};
  return c;
}

}  // namespace netdev_lifetime
