// The fake camera of ipcam_sdk's group that the rows streaming through the real ipcam_sdk.so share
// (forenix_cam's, dorn_cam's and pseudo_cam's over dorn_cam): its type, network, time and
// stream-format pages, GetMultimedia.cgi and its HTTP record stream. An ended stream is refused its
// login, so the SDK's watchdog reports it.
#pragma once

#include "dorn_cgi.h"
#include "fake_dorn_camera.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class SdkGroupCamera : public FakeCamera {
 public:
  SdkGroupCamera() {
    fakes::ServeHttpRecordStream(m_camera, 176, 144,
                                 "Video_Size=176x144<br>Fps=25<br>Mode=mpeg4<br>Audio_Type=2<br>");
  }
  int Port() override { return m_camera.Port(); }
  void EndStream() override {
    m_camera.RequireLogin("cmVmdXNlZDpyZWZ1c2Vk");
    m_camera.DropAll();
  }
  void Resume() override { m_camera.RequireLogin(""); }

 private:
  fakes::FakeDornCamera m_camera;
};

}  // namespace netdev_lifetime
