// sony_cam's row of the lifetime suite: the fake camera's inquiry page and the stream the SDK
// stand-in fetches from it, behind the hostile proxy; frames come on the SDK's thread, and an ended
// stream is reported on the stream watch's thread.
#pragma once

#include <memory>
#include <string>

#include "fake_sony_camera.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class SonyCamera : public FakeCamera {
 public:
  SonyCamera() { fake.SetInquiry("ImageCodec1=h264&ImageSize1=640,480&FrameRate1=30&AudInCodec=g711_64"); }
  int Port() override { return fake.Port(); }
  void EndStream() override { fake.EndStream(); }
  fakes::FakeSonyCamera fake;
};

inline DriverCase SonyCase() {
  DriverCase c{"sony_cam", "sony_cam.so", "admin", "4321", "SNC-X(Stream1)", CODEC_H264,
               [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<SonyCamera>(); }};
  return c;
}

}  // namespace netdev_lifetime
