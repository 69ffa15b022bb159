// beneston_cam's row of the lifetime suite: the fake camera's sysparam.cgi names the video server
// and the RTSP server's port, whose v1 is the server's H.264 stream (the IRTSPClient generation of
// the host's RTSP client library).
#pragma once

#include <memory>
#include <string>

#include "fake_ini_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase BenestonCase() {
  DriverCase
      c{
          "beneston",
          "beneston_cam.so",
          "admin",
          "4321",
          "BENESTON - VCC-5000IP",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({0, {{"/v1", "/h264"}}}, [](int rtspPort) -> std::unique_ptr<Pages> {
              auto pages = std::make_unique<PagesOf<fakes::FakeIniCamera>>();
              pages->fake.SetPage("/cgi-bin/sysparam.cgi", [rtspPort](const netdev_test::HttpRequestRecord& r) {
                if (r.query == "element=model") return netdev_test::TextReply("model=605\r\n");
                return netdev_test::TextReply("RTSPPORT=" + std::to_string(rtspPort) + "\r\nDUALBITSTREAM=0\r\n");
              });
              pages->fake.SetPage("/cgi-bin/upnp.cgi", "OK");
              return pages;
            });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: GetDiStatus,
  // GetDoStatus, SetDoStatus (E_NOTIMPL); image adjustment: SetVideoProcAmp (E_NOTIMPL).
  c.failingHostCalls = {"GetDiStatus", "GetDoStatus", "SetDoStatus", "SetVideoProcAmp"};
  return c;
}

}  // namespace netdev_lifetime
