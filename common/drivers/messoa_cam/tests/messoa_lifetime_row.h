// messoa_cam's rows of the lifetime suite: the fake MESSOA camera's MJPEG, on a free port, and its
// second MPEG-4 stream through the host's RTSP client library.
#pragma once

#include <memory>
#include <string>

#include "messoa_camera.h"
#include "netdev_lifetime/lifetime_suite.h"
#include "netdev_lifetime/rtsp_peer_camera.h"
#include "rtsp_client/rtsp_client.h"

namespace netdev_lifetime {

class MessoaCamera : public FakeCamera {
 public:
  MessoaCamera() {
    fakes::MessoaCameraConfig config;
    config.jpegFrames = fakes::SplitJpegStream(
        ReadBinary(std::string(NETDEV_SOURCE_DIR) + "/common/drivers/appro_cam/tests/testdata/jpeg/testsrc_160x96.jpg"));
    config.partFilter = [this](const std::string& part, int* seen) { return m_fault.Next(part, seen); };
    m_camera = std::make_unique<fakes::MessoaCamera>(config);
    m_camera->Start();
  }
  int Port() override { return m_camera->Port(); }
  void EndStream() override { m_camera->DropStreams(); }
  bool PlayFault(StreamFault fault) override {
    const std::string partStart = "\r\n--myboundary\r\nContent-Type: image/jpeg\r\n";
    // A too-big picture that only its own header sizes, then one whose part announces its size.
    return PlayServerPushFault(m_fault, fault, partStart, [&](const std::string& picture) {
      const std::string length = "Content-Length: " + std::to_string(picture.size()) + "\r\n";
      return partStart + length + "\r\n" + picture + partStart + length + "X-Resolution: 40000*40000\r\n\r\n" + picture;
    });
  }
  void Behave() override { m_fault.Behave(); }

 private:
  netdev_test::PushFault m_fault;
  std::unique_ptr<fakes::MessoaCamera> m_camera;
};

// The MESSOA camera's second MPEG-4 stream, which goes through the host's RTSP client library: the
// pages from the fake camera, the stream from GStreamer's RTSP server on the camera's fixed port
// 8554 (free in the test's network namespace). The client's own thread calls the host.
class MessoaRtspCamera : public RtspPeerCamera {
 public:
  MessoaRtspCamera() : RtspPeerCamera(Options()), m_stream(m_peer.Port(), HostileCamera::kTrickleGapMs, 8554) {
    m_camera = std::make_unique<fakes::MessoaCamera>(fakes::MessoaCameraConfig{});
    m_camera->Start();
  }
  int Port() override { return m_camera->Port(); }
  bool PlayFault(StreamFault fault) override { return PlayRelayFault(m_stream, fault, RelayedVideo::kMpeg4); }
  void Behave() override { m_stream.Turn(HostileProxy::Mode::kPass); }
  int FaultTransport() const override { return RTSP_TRANSPORT_TCP; }

 private:
  // The server on a free port: the relay in front of it takes the camera's fixed 8554.
  static netdev_test::RtspPeerOptions Options() {
    netdev_test::RtspPeerOptions options;
    options.user = "admin";
    options.password = "secret";
    return options;
  }
  std::unique_ptr<fakes::MessoaCamera> m_camera;
  HostileProxy m_stream;
};

// A camera of the NIC family at another address, whose stream paths neither row's camera takes.
class MessoaNicCamera : public FakeCamera {
 public:
  MessoaNicCamera() {
    fakes::MessoaCameraConfig config;
    config.modelType = fakes::MessoaCameraConfig::kNicModel;
    m_camera = std::make_unique<fakes::MessoaCamera>(config);
    m_camera->Start();
  }
  int Port() override { return m_camera->Port(); }
  void EndStream() override {}

 private:
  std::unique_ptr<fakes::MessoaCamera> m_camera;
};

inline std::unique_ptr<FakeCamera> MessoaSideCamera(const std::string&) { return std::make_unique<MessoaNicCamera>(); }

inline DriverCase MessoaCase() {
  DriverCase c{
      "messoa",
      "messoa_cam.so",
      "admin",
      "secret",
      "NCB855(MJPEG)",
      CODEC_MJPEG,
      [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<MessoaCamera>(); }};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: GetDoStatus
  // (E_NOTIMPL); no model query of another address.
  c.failingHostCalls = {"GetDoStatus", "GetIPCamModel of another address"};
  c.silenceLimitMs = 7000;
  c.streamFaults = {{StreamFault::kEndlessBody}, {StreamFault::kPictureTooBig}, {StreamFault::kTrickle},
                    {StreamFault::kStall}};
  c.sideCamera = MessoaSideCamera;
  return c;
}
inline DriverCase MessoaRtspCase() {
  DriverCase c{"messoa_rtsp", "messoa_cam.so", "admin", "secret", "NCB855(MPEG4_2)", CODEC_MPEG4,
               [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<MessoaRtspCamera>(); },
               true};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: GetDoStatus
  // (E_NOTIMPL); no model query of another address.
  c.failingHostCalls = {"GetDoStatus", "GetIPCamModel of another address"};
  c.sideCamera = MessoaSideCamera;
  return c;
}

}  // namespace netdev_lifetime
