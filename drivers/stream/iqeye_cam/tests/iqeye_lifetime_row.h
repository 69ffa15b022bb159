// iqeye_cam's row of the lifetime suite: the fake IQeye camera's push of JPEG parts every 10 ms,
// on a free port.
#pragma once

#include <memory>
#include <string>

#include "fake_iqeye_camera.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class IqeyeLifetimeCamera : public FakeCamera {
 public:
  IqeyeLifetimeCamera() {
    m_camera.SetStream({fakes::IqeyePart(ReadBinary(std::string(NETDEV_SOURCE_DIR) +
                                                    "/tests/support/media/sanyo/testsrc_176x144.jpg"))},
                       true);
  }
  int Port() override { return m_camera.Port(); }
  void EndStream() override { m_camera.DropAll(); }
  bool PlayFault(StreamFault fault) override {
    return PlayServerPushFault(m_camera.Fault(), fault, "--ImageSeparator\r\nContent-Type: image/jpeg\r\n",
                               fakes::IqeyePart);
  }
  void Behave() override { m_camera.Fault().Behave(); }

 private:
  fakes::IqeyeCamera m_camera;
};

inline DriverCase IqeyeCase() {
  DriverCase c{"iqeye",
               "iqeye_cam.so",
               "root",
               "plovet",
               nullptr,
               CODEC_MJPEG,
               [](const std::string&) -> std::unique_ptr<FakeCamera> {
                 return std::make_unique<IqeyeLifetimeCamera>();
               }};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; no PTZ set-up;
  // image adjustment: GetVideoProcAmp (E_NOTIMPL).
  c.failingHostCalls = NoDigitalIo({"GetVideoProcAmp", "InitPTZCtrl"});
  c.silenceLimitMs = 5000;
  c.streamFaults = EveryStreamFault();
  return c;
}

}  // namespace netdev_lifetime
