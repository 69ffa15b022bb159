// A camera of the lifetime suite whose stream comes from GStreamer's RTSP server: the stream ends
// when the server is killed, and comes back on the same port. The pages, and any proxy in front,
// are the camera's own (so the suite puts no proxy in front of it).
#pragma once

#include <string>
#include <utility>

#include "lifetime_suite.h"
#include "rtsp_peer.h"

namespace netdev_lifetime {

class RtspServerCamera : public FakeCamera {
 public:
  explicit RtspServerCamera(netdev_test::RtspPeerOptions options = {}) : m_peer(std::move(options)) {
    std::string error;
    EXPECT_TRUE(m_peer.Start(&error)) << error;
  }
  void EndStream() override { m_peer.Kill(); }
  void Resume() override {
    if (!m_peer.Running()) m_peer.Restart();
  }
  bool OverTcp() const override { return false; }

 protected:
  netdev_test::RtspPeer m_peer;
};

}  // namespace netdev_lifetime
