// icantek_cam's row of the lifetime suite: the fake iCanTek camera's "MediaInfo" stream of MJPEG
// key frames, on a free port.
#pragma once

#include <memory>
#include <string>

#include "fake_icantek_camera.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class IcantekLifetimeCamera : public FakeCamera {
 public:
  IcantekLifetimeCamera() : m_camera(Config(), "root", "vorte") {}
  int Port() override { return m_camera.Port(); }
  void EndStream() override { m_camera.DropAll(); }
  // The part without end: a frame's announcement of a picture of the usual size, then filler.
  bool PlayFault(StreamFault fault) override {
    const std::string frame = Frame();
    return PlayFramedPushFault(m_camera.Fault(), fault, frame.substr(0, frame.size() - Picture().size()),
                               fakes::IcantekFrame("7e7e000015", netdev_test::BaselineJpeg(40000, 40000, 2000)));
  }
  void Behave() override { m_camera.Fault().Behave(); }

 private:
  static std::string Picture() {
    return ReadBinary(std::string(NETDEV_SOURCE_DIR) + "/tests/support/media/icantek/testsrc_176x144.jpg");
  }
  static std::string Frame() { return fakes::IcantekFrame("7e7e000015", Picture()); }
  static fakes::IcantekConfig Config() {
    fakes::IcantekConfig c;
    c.settingsPage = "<CNAME>Video_Encoding_Type</CNAME><CVAL>MJPEG</CVAL><CNAME>Video_Size</CNAME><CVAL>176 x 144</CVAL>";
    c.repeated = Frame();
    return c;
  }
  fakes::IcantekCamera m_camera;
};

inline DriverCase IcantekCase() {
  return {"icantek", "icantek_cam.so", "root", "vorte", nullptr, CODEC_MJPEG,
          [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<IcantekLifetimeCamera>(); }};
}

}  // namespace netdev_lifetime
