// vplg_cam's row of the lifetime suite: the test sub-plug-in RQPLG_Test in the host folder's
// plug-in folder is the camera. Its frames come from its own thread, so there is no connection to
// turn hostile (Disconnect is timed while it streams) and no Connect that waits on a device; its
// stream ends with a status when the suite ends it.
#pragma once

#include <memory>
#include <string>

#include "drivers/aggregate/vplg_cam/tests/vplg_cam_test_util.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class SubPluginCamera : public FakeCamera {
 public:
  explicit SubPluginCamera(const std::string& folder) : m_plugins(folder) { m_plugins.Test(); }
  int Port() override { return 80; }
  void EndStream() override { m_plugins.Test().EndStream(NETDEV_STATUS_NO_DATA); }
  void Resume() override { m_plugins.Test().Resume(); }
  bool OverTcp() const override { return false; }
  bool WaitUntilHostile(int) override { return true; }
  // The sub-plug-in stalls (sends nothing and reports nothing) or hands on only pictures too big to
  // take; it hands frames on whole through a call, so there are no bytes to trickle and no part
  // without end.
  bool PlayFault(StreamFault fault) override {
    if (fault == StreamFault::kStall) {
      m_plugins.Test().EndStream(0);
      return true;
    }
    if (fault == StreamFault::kPictureTooBig) return m_plugins.Test().Set("frames", "v:40000x40000");
    return false;
  }
  void Behave() override {
    m_plugins.Test().Set("frames", "");
    m_plugins.Test().Resume();
  }

 private:
  vplg_test::PluginFolder m_plugins;
};

inline DriverCase VplgCamCase() {
  DriverCase c{"vplg_cam", "vplg_cam.so", "user", "secret", "Test - TC-100", CODEC_MJPEG,
               [](const std::string& folder) { return std::make_unique<SubPluginCamera>(folder); }};
  // Every host call of the second thread's case answers a success against the row's camera.
  c.failingHostCalls = {};
  // The test sub-plug-in reaches no camera and names its model for whatever address it is given, so
  // the model query of a refused port answers S_OK with it.
  c.uncheckedHostCalls = {"GetIPCamModel of another address"};
  c.connectMeetsCamera = false;
  c.oneStreamEnds = true;  // the test sub-plug-in reports a stream's end once, to one object
  return c;
}

}  // namespace netdev_lifetime
