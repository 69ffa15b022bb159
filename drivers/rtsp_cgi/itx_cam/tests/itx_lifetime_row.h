// itx_cam's row of the lifetime suite: the fake camera's action.fcgi names the RTSP server's port,
// whose live/main is the server's H.264 stream (the IRTSPClient generation of the host's RTSP
// client library).
#pragma once

#include <memory>
#include <string>

#include "fake_ini_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase ItxCase() {
  DriverCase
      c{
          "itx",
          "itx_cam.so",
          "admin",
          "4321",
          "iTX - IPC(A)",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({0, {{"/live/main", "/h264"}}}, [](int rtspPort) -> std::unique_ptr<Pages> {
              auto pages = std::make_unique<PagesOf<fakes::FakeIniCamera>>();
              pages->fake.SetPage("/cgi-bin/action.fcgi", [rtspPort](const netdev_test::HttpRequestRecord& r) {
                const std::string api = netdev_test::QueryValue(r.query, "api");
                if (api == "get_setup.system.info") return netdev_test::TextReply("hwver=IPC%28A%29\r\n");
                if (api == "get_setup.network.service")
                  return netdev_test::TextReply("rtspport=" + std::to_string(rtspPort) + "\r\n");
                if (api == "get_setup.video.codec")
                  return netdev_test::TextReply("codec0=h264\r\nresolution0=640x480\r\nfps0=25\r\n");
                return netdev_test::TextReply("WEBSVR_ERR_RET_SUCCESS:0\r\n");
              });
              return pages;
            });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; image
  // adjustment: GetVideoProcAmp, SetVideoProcAmp (E_FAIL, E_NOTIMPL).
  c.failingHostCalls = NoDigitalIo({"GetVideoProcAmp", "SetVideoProcAmp"});
  return c;
}

}  // namespace netdev_lifetime
