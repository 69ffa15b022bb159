// forenix_cam's row of the lifetime suite: forenix_cam.so as shipped, streaming through the real
// ipcam_sdk.so from a fake camera of the SDK's group (its type, network and time pages and its
// HTTP record stream) that also answers GetMultimedia.cgi. The SDK's threads call the driver,
// which calls the host; an ended stream is refused its login, so the SDK's watchdog reports it.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <string>

#include "dorn_cgi.h"
#include "fake_dorn_camera.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class ForenixSdkCamera : public FakeCamera {
 public:
  ForenixSdkCamera() {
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

inline DriverCase ForenixCase() {
  return {"forenix", "forenix_cam.so", "admin", "pw", "Forenix IP Camera(Stream1)", CODEC_MPEG4,
          [](const std::string&) -> std::unique_ptr<FakeCamera> {
            // ipcam_sdk keeps its process-wide state in objects it never frees; it stays loaded
            // after the driver goes, so that state is not taken for a leak of the driver's.
            ::dlopen((host::BinFolder() + "ipcam_sdk.so").c_str(), RTLD_NOW | RTLD_NODELETE);
            return std::make_unique<ForenixSdkCamera>();
          }};
}

}  // namespace netdev_lifetime
