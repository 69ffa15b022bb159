// fine_cam_v2's row of the lifetime suite: the camera's page names the RTSP server's port, the
// stream comes by the INI file's path; the SDK stand-in sits beside the driver (no camera of its
// own), and the acting host's PTZ calls go through it.
#pragma once

#include <memory>
#include <string>

#include "fake_fine_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase FineV2Case() {
  DriverCase
      c{
          "fine_cam_v2",
          "fine_cam_v2.so",
          "admin",
          "4321",
          "FD-IPC100",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({0, {{"/live/main", "/h264"}}}, [](int rtspPort) -> std::unique_ptr<Pages> {
              auto pages = std::make_unique<PagesOf<fakes::FakeFineCamera>>();
              pages->fake.SetRtspPort(rtspPort);
              return pages;
            });
          },
          true};
  // A known fault, left to its driver: the image adjustment's query and change fail (E_FAIL) while
  // the object streams, and succeed before it does.
  c.uncheckedHostCalls = {"GetVideoProcAmp", "SetVideoProcAmp"};
  return c;
}

}  // namespace netdev_lifetime
