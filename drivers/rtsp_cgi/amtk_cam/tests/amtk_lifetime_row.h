// amtk_cam's row of the lifetime suite: the fake camera's param.cgi names the camera and the RTSP
// server's port, whose h264/media.amp is the server's H.264 stream (the IRTSPClient generation of
// the host's RTSP client library).
#pragma once

#include <memory>
#include <string>

#include "fake_ini_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase AmtkCase() {
  return {"amtk", "amtk_cam.so", "admin", "4321", "A-MTK - AM9260M H.264", CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({0, {{"/h264/media.amp", "/h264"}}}, [](int rtspPort) -> std::unique_ptr<Pages> {
              auto pages = std::make_unique<PagesOf<fakes::FakeIniCamera>>();
              pages->fake.SetPage("/param.cgi", "Network.UPnP.FriendlyName=AM9260M - x\r\nNetwork.RTSP.Port=" +
                                                    std::to_string(rtspPort) + "\r\n");
              pages->fake.SetPage("/imagesize.cgi", "image width = 320\r\nimage height = 240\r\n");
              return pages;
            });
          },
          true};
}

}  // namespace netdev_lifetime
