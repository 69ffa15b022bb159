// zavio_cam's row of the lifetime suite: the fake ZAVIO camera's param and operator CGI with RTSP
// enabled on the RTSP server's port, where video.mp4 is the server's H.264 stream (the IRTSPClient
// generation of the host's RTSP client library). The push path's socket is the base's video
// socket, which Disconnect shuts down as for the other push drivers of the group.
#pragma once

#include <memory>
#include <string>

#include "fake_zavio_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase ZavioCase() {
  return {"zavio", "zavio_cam.so", "admin", "4321", "ZAVIO - F3110", CODEC_MPEG4,
          [](const std::string&) {
            return MakeRtspCamera({0, {{"/video.mp4", "/h264"}}}, [](int rtspPort) -> std::unique_ptr<Pages> {
              fakes::ZavioConfig cfg;
              cfg.user = "admin";
              cfg.password = "4321";
              cfg.rtspEnabled = 1;
              cfg.rtspPort = rtspPort;
              return std::make_unique<PagesOf<fakes::FakeZavioCamera>>(cfg);
            });
          },
          true};
}

}  // namespace netdev_lifetime
