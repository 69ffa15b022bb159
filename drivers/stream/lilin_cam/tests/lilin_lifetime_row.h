// lilin_cam's row of the lifetime suite: the fake LILIN camera's pages, whose "/http.asp" names the
// RTSP server's port, where rtsph264 is the server's H.264 stream (the IRTSPClient generation of
// the host's RTSP client library).
#pragma once

#include <memory>
#include <string>

#include "fake_lilin_cam.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase LilinCamCase() {
  DriverCase
      c{
          "lilin",
          "lilin_cam.so",
          "admin",
          "4321",
          "LILIN - IPS 3 Series(H.264)",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({0, {{"/rtsph264", "/h264"}}}, [](int rtspPort) -> std::unique_ptr<Pages> {
              fakes::LilinCamConfig cfg;
              cfg.user = "admin";
              cfg.password = "4321";
              cfg.rtspPort = rtspPort;
              return std::make_unique<PagesOf<fakes::FakeLilinCam>>(cfg);
            });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: GetDoStatus
  // (E_NOTIMPL); image adjustment: SetVideoProcAmp (E_NOTIMPL).
  c.failingHostCalls = {"GetDoStatus", "SetVideoProcAmp"};
  return c;
}

}  // namespace netdev_lifetime
