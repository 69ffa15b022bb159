// nvc_cam's row of the lifetime suite: the fake camera's parameter list names the RTSP server's
// port and a d1 stream after a disabled one (the h264 stream of the model), whose h264 is the server's H.264 stream (the IRTSPClient generation of
// the host's RTSP client library, frames through DeliverData).
#pragma once

#include <memory>
#include <string>

#include "fake_ini_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase NvcCase() {
  DriverCase
      c{
          "nvc",
          "nvc_cam.so",
          "admin",
          "4321",
          "NVC - NH071",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({0, {}}, [](int rtspPort) -> std::unique_ptr<Pages> {
              auto pages = std::make_unique<PagesOf<fakes::FakeIniCamera>>();
              pages->fake.SetPage("/cgi-bin/admin/param.cgi", [rtspPort](const netdev_test::HttpRequestRecord& r) {
                if (r.query == "action=list&group=Brand")
                  return netdev_test::TextReply("root.Brand.ProdShortName=NH071\r\n");
                return netdev_test::TextReply("root.Network.RTSP.Port=" + std::to_string(rtspPort) +
                                              "\r\nroot.Image.I0.Appearance.Resolution=disable,d1\r\n");
              });
              return pages;
            });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: InitDioCtrl,
  // GetDiStatus, GetDoStatus, SetDoStatus (E_NOTIMPL); image adjustment: SetVideoProcAmp (E_FAIL).
  c.failingHostCalls = {"GetDiStatus", "GetDoStatus", "InitDioCtrl", "SetDoStatus", "SetVideoProcAmp"};
  return c;
}

}  // namespace netdev_lifetime
