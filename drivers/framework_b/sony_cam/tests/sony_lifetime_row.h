// sony_cam's row of the lifetime suite: the fake camera's inquiry page and the stream the SDK
// stand-in fetches from it, behind the hostile proxy; frames come on the SDK's thread, and an ended
// stream is reported on the stream watch's thread.
#pragma once

#include <memory>
#include <string>

#include "fake_sony_camera.h"
#include "sncsdk/sncsdk.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class SonyCamera : public FakeCamera {
 public:
  // Pictures of a camera's size rather than a few bytes, so a trickle of the stream's bytes leaves
  // the host without pictures as a real camera's would.
  SonyCamera() {
    fake.SetInquiry("ImageCodec1=h264&ImageSize1=640,480&FrameRate1=30&AudInCodec=g711_64");
    fake.SetVideo(3, 640, 480, 30, std::string(2000, 'v'));
  }
  int Port() override { return fake.Port(); }
  void EndStream() override { fake.EndStream(); }
  // The part without end: a video record's head announcing the most a record may carry, then
  // filler. The pictures too big to take: whole H.264 records of 40000 x 40000.
  bool PlayFault(StreamFault fault) override {
    return PlayFramedPushFault(
        fake.Fault(), fault,
        fakes::FakeSonyCamera::Record(1, 3, 1, 640, 480, 30, std::string()).substr(0, kSncRecordHeaderSize - 4) +
            std::string("\x00\x00\x40\x00", 4),
        fakes::FakeSonyCamera::Record(1, 3, 1, 40000, 40000, 30, "video-frame"));
  }
  void Behave() override { fake.Fault().Behave(); }
  fakes::FakeSonyCamera fake;
};

inline DriverCase SonyCase() {
  DriverCase c{"sony_cam", "sony_cam.so", "admin", "4321", "SNC-X(Stream1)", CODEC_H264,
               [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<SonyCamera>(); }};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; PTZ set-up:
  // InitPTZCtrl (E_FAIL); profiles: SetProfileSettings (E_NOTIMPL).
  c.failingHostCalls = NoDigitalIo({"InitPTZCtrl", "SetProfileSettings"});
  return c;
}

}  // namespace netdev_lifetime
