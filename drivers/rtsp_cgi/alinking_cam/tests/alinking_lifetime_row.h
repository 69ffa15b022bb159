// alinking_cam's row of the lifetime suite: the fake camera's param.cgi names the RTSP server's
// port, whose cam1 paths are the server's H.264 stream (the IRTSPClient generation of the host's
// RTSP client library).
#pragma once

#include <memory>
#include <string>

#include "fake_ini_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase AlinkingCase() {
  return {"alinking", "alinking_cam.so", "admin", "4321", "ALINKING - IPCAM-100\"", CODEC_H264,
          [](const std::string&) {
            // The path follows the channel's stored codec: every one of them streams.
            return MakeRtspCamera({0, {{"/cam1/h264", "/h264"}, {"/cam1/mpeg4", "/h264"}, {"/cam1/mjpeg", "/h264"}}},
                                  [](int rtspPort) -> std::unique_ptr<Pages> {
                                    auto pages = std::make_unique<PagesOf<fakes::FakeIniCamera>>();
                                    pages->fake.SetPage("/param.cgi", "Brand.ProdFullName=\"IPCAM-100\"\r\n"
                                                                      "Network.RTSP.Port=\"" +
                                                                          std::to_string(rtspPort) + "\"\r\n");
                                    return pages;
                                  });
          },
          true};
}

}  // namespace netdev_lifetime
