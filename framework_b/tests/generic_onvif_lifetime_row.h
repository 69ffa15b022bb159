// The row of framework B's INI-driven test driver (fwb_generic_test_cam) in the lifetime suite,
// streaming by its ONVIF layer.
#pragma once

#include <memory>
#include <string>

#include "fake_onvif_device.h"
#include "netdev_lifetime/rtsp_peer_camera.h"
#include "rtsp_client/rtsp_client.h"

namespace netdev_lifetime {

// An ONVIF camera: its SOAP service behind a hostile proxy, its stream from the RTSP server. Once
// turned, the stream ends, so the client reports it and the driver asks the hostile camera for
// the stream addresses again on the client's thread when Disconnect comes.
class FwbOnvifCamera : public RtspPeerCamera {
 public:
  FwbOnvifCamera()
      : RtspPeerCamera({}), m_proxy(m_device.Port(), HostileCamera::kTrickleGapMs),
        m_stream(m_peer.Port(), HostileCamera::kTrickleGapMs) {
    netdev_test::FakeOnvifIdentity id;
    id.profiles = {{"Main", "tokMain"}};
    // A camera names an address of its own; the driver streams from the one it connected to.
    id.streamUri = "rtsp://192.0.2.10:" + std::to_string(m_stream.Port()) + "/h264";
    m_device.SetIdentity(id);
  }
  int Port() override { return m_proxy.Port(); }
  void Turn(HostileProxy::Mode mode) override {
    m_proxy.Turn(mode);
    m_peer.Kill();
  }
  bool WaitUntilHostile(int timeoutMs) override { return m_proxy.WaitUntilHostile(timeoutMs); }
  bool PlayFault(StreamFault fault) override { return PlayRelayFault(m_stream, fault); }
  void Behave() override { m_stream.Turn(HostileProxy::Mode::kPass); }
  int FaultTransport() const override { return RTSP_TRANSPORT_TCP; }

 private:
  netdev_test::FakeOnvifDevice m_device;
  HostileProxy m_proxy;
  // The stream's own connection, so it can go wrong while the device answers.
  HostileProxy m_stream;
};

inline DriverCase GenericOnvifCase() {
  DriverCase c{
      "generic_onvif",
      "fwb_generic_test_cam.so",
      "",
      "",
      "O",
      CODEC_H264,
      [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<FwbOnvifCamera>(); },
      true};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; PTZ set-up:
  // InitPTZCtrl (E_FAIL); image adjustment: GetVideoProcAmp, SetVideoProcAmp (E_FAIL).
  c.failingHostCalls = NoDigitalIo({"GetVideoProcAmp", "InitPTZCtrl", "SetVideoProcAmp"});
  return c;
}

}  // namespace netdev_lifetime
