// onvif_cam's row of the lifetime suite: the fake ONVIF device and GStreamer's RTSP server, each
// behind a hostile proxy of its own, all on free ports. The Disconnect benchmark streams from it
// too.
#pragma once

#include <memory>
#include <string>

#include "fake_onvif_device.h"
#include "netdev_lifetime/lifetime_suite.h"
#include "netdev_lifetime/rtsp_peer_camera.h"
#include "rtsp_peer.h"

namespace netdev_lifetime {

// The ONVIF camera: SOAP from the fake device, the stream (RTSP over TCP, so the media goes through
// the proxy too) from GStreamer's RTSP server, whose address the device's GetStreamUri names.
// The driver's RTSP client calls the host on its own threads. A stream ended by the test makes the
// client report a lost stream, after which the driver asks the device for the stream again.
class OnvifCamera : public FakeCamera {
 public:
  OnvifCamera() {
    std::string error;
    EXPECT_TRUE(m_peer.Start(&error)) << error;
    m_rtsp = std::make_unique<HostileProxy>(m_peer.Port(), HostileCamera::kTrickleGapMs);
    netdev_test::FakeOnvifIdentity identity = m_device.Identity();
    identity.streamUri = "rtsp://192.0.2.10:" + std::to_string(m_rtsp->Port()) + "/h264";
    m_device.SetIdentity(identity);
    m_soap = std::make_unique<HostileProxy>(m_device.Port(), HostileCamera::kTrickleGapMs);
  }
  int Port() override { return m_soap->Port(); }
  void EndStream() override { m_peer.Kill(); }
  void Resume() override {
    if (!m_peer.Running()) m_peer.Restart();
  }
  // Its own two proxies stand in front of it.
  bool OverTcp() const override { return false; }
  // Silent and trickling: the stream drops and the driver's request for it again meets the
  // hostile device. Mid-stream: the RTSP client is left waiting inside a packet.
  void Turn(HostileProxy::Mode mode) override {
    m_mode = mode;
    m_soap->Turn(mode);
    m_rtsp->Turn(mode);
  }
  bool WaitUntilHostile(int timeoutMs) override {
    return (m_mode == HostileProxy::Mode::kMidStream ? m_rtsp : m_soap)->WaitUntilHostile(timeoutMs);
  }
  // The stream's own connection goes wrong; the device answers on.
  bool PlayFault(StreamFault fault) override { return PlayRelayFault(*m_rtsp, fault); }
  void Behave() override { m_rtsp->Turn(HostileProxy::Mode::kPass); }

 private:
  netdev_test::RtspPeer m_peer;
  netdev_test::FakeOnvifDevice m_device;
  std::unique_ptr<HostileProxy> m_rtsp, m_soap;
  HostileProxy::Mode m_mode = HostileProxy::Mode::kPass;
};

inline DriverCase OnvifCase() {
  DriverCase c{"onvif", "onvif_cam.so", "admin", "pw", "ONVIF(MainStream)", CODEC_H264,
               [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<OnvifCamera>(); },
               true};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: GetDiStatus,
  // GetDoStatus (E_NOTIMPL); profiles: SetProfileSettings (E_NOTIMPL).
  c.failingHostCalls = {"GetDiStatus", "GetDoStatus", "SetProfileSettings"};
  c.rtspTransport = 1;
  return c;
}

}  // namespace netdev_lifetime
