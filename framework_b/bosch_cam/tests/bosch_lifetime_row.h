// bosch_cam's row of the lifetime suite: the fake RCP camera names the model and the RTSP port, a
// hostile proxy's in front of GStreamer's RTSP server.
#pragma once

#include <memory>
#include <string>

#include "fake_rcp_server.h"
#include "netdev_lifetime/rtsp_peer_camera.h"

namespace netdev_lifetime {

// The RCP page tells the model and the RTSP port, which is a hostile proxy's in front of the RTSP
// server; the description file names the stream "rtsp_tunnel". The row streams RTSP over TCP, so
// the media goes through the proxy too: silent and trickling drop the stream and meet the
// client's next connection, mid-stream leaves the client waiting inside a packet.
class BoschCamera : public RtspPeerCamera {
 public:
  BoschCamera() : RtspPeerCamera(Options()), m_rtsp(m_peer.Port(), HostileCamera::kTrickleGapMs) {
    m_rcp.SetValue("0x097c", "str", "NBN-832");
    m_rcp.SetValue("0x00bc", "str", "00:10:7f:aa:bb:0c");
    m_rcp.SetValue("0x0a63", "dec", std::to_string(m_rtsp.Port()));
  }
  int Port() override { return m_rcp.Port(); }
  void Turn(HostileProxy::Mode mode) override { m_rtsp.Turn(mode); }
  bool WaitUntilHostile(int timeoutMs) override { return m_rtsp.WaitUntilHostile(timeoutMs); }
  bool PlayFault(StreamFault fault) override { return PlayRelayFault(m_rtsp, fault); }
  void Behave() override { m_rtsp.Turn(HostileProxy::Mode::kPass); }

 private:
  static netdev_test::RtspPeerOptions Options() {
    netdev_test::RtspPeerOptions options;
    options.aliases = {{"/rtsp_tunnel", "/h264"}};
    return options;
  }
  netdev_test::FakeRcpServer m_rcp;
  HostileProxy m_rtsp;
};

inline DriverCase BoschCase() {
  DriverCase c{"bosch", "bosch_cam.so", "service", "secret", "NBN-832", CODEC_H264,
               [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<BoschCamera>(); },
               true};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; image
  // adjustment: GetVideoProcAmp (E_FAIL).
  c.failingHostCalls = NoDigitalIo({"GetVideoProcAmp"});
  c.rtspTransport = 1;
  return c;
}

}  // namespace netdev_lifetime
