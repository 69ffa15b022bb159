// compro_cam's row of the lifetime suite: a fake COMPRO camera whose start page names the RTSP
// server's port, where medias1 is the server's H.264 stream (the IRTSPClient generation of the
// host's RTSP client library, frames through DeliverData).
#pragma once

#include <memory>
#include <string>

#include "fake_compro_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase ComproCase() {
  DriverCase
      c{
          "compro",
          "compro_cam.so",
          "admin",
          "4321",
          "COMPRO - IP Camera",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({0, {{"/medias1", "/h264"}}}, [](int rtspPort) -> std::unique_ptr<Pages> {
              auto pages = std::make_unique<PagesOf<fakes::FakeComproCamera>>("admin", "4321", rtspPort);
              pages->fake.SetVideoList(1, "Video.FPS=25\r\nVideo.Codec=H264\r\nVideo.Resolution=320x240\r\n");
              return pages;
            });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: image adjustment:
  // SetVideoProcAmp (E_NOTIMPL).
  c.failingHostCalls = {"SetVideoProcAmp"};
  return c;
}

}  // namespace netdev_lifetime
