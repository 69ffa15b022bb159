// forenix_cam's row of the lifetime suite: forenix_cam.so as shipped, streaming through the real
// ipcam_sdk.so from a fake camera of the SDK's group (its type, network and time pages and its
// HTTP record stream) that also answers GetMultimedia.cgi. The SDK's threads call the driver,
// which calls the host; an ended stream is refused its login, so the SDK's watchdog reports it.
#pragma once

#include <dlfcn.h>

#include <ctime>
#include <memory>
#include <string>

#include "dorn_records.h"
#include "fake_dorn_camera.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class ForenixSdkCamera : public FakeCamera {
 public:
  ForenixSdkCamera() {
    m_camera.SetCgi("GetCameraType.cgi", "CameraType=297<br>");  // the HTTP record stream
    m_camera.SetCgi("GetVer.cgi", "Version=V2.10<br>");
    // No ports of its own: the stream comes on the HTTP port, where a hostile proxy can stand.
    m_camera.SetCgi("GetNetwork.cgi", "Path_3GPP=live.3gp<br>");
    m_camera.SetCgi("GetTime.cgi", "Localtime=" + std::to_string(static_cast<long long>(std::time(nullptr))) + "<br>");
    m_camera.SetCgi("GetMultimedia.cgi", "Video_Size=176x144<br>Fps=25<br>Mode=mpeg4<br>Audio_Type=2<br>");
    fakes::DornVideoHeader h;
    h.width = 176, h.height = 144;
    fakes::DornStream s;
    s.body = "DORN";
    // A key frame (a VOP start code is all the readers look at) and the next record's marker.
    s.repeat = fakes::DornVideoRecord(h, std::string("\x00\x00\x01\xB6\x10\x20\x30", 7)).substr(4) + "DORN";
    s.repeatMs = 40;
    m_camera.SetStream("GetStream.cgi?Video=", s);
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
