// wisenet_cam's row of the lifetime suite: the fake SUNAPI camera's pages, the stream from the RTSP
// server under the camera's own profile path.
#pragma once

#include <memory>
#include <string>

#include "fake_sunapi_camera.h"
#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline std::unique_ptr<FakeCamera> WisenetCamera() {
  return MakeRtspCamera({0, {{"/profile1/media.smp", "/h264"}}}, [](int rtspPort) -> std::unique_ptr<Pages> {
    fakes::SunapiCameraConfig config;
    config.model = "XNO-6080R";
    config.rtspPort = rtspPort;
    return std::make_unique<PagesOf<fakes::FakeSunapiCamera>>(config);
  });
}

inline DriverCase WisenetCase() {
  DriverCase c{"wisenet",
               "wisenet_cam.so",
               "admin",
               "4321",
               "XNO-6080R(Profile1)",
               CODEC_H264,
               [](const std::string&) { return WisenetCamera(); },
               true};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: SetDoStatus
  // (E_INVALIDARG); profiles: SetProfileSettings (E_NOTIMPL).
  c.failingHostCalls = {"SetDoStatus", "SetProfileSettings"};
  return c;
}

}  // namespace netdev_lifetime
