// A camera of the lifetime suite whose stream is GStreamer's RTSP server (rtsp_peer.h), reached
// through the host's RTSP client library: the stream ends when the server is killed, and comes
// back when it is started again. Turned hostile, the server is frozen: it hangs without closing
// whatever the mode, and the RTSP client is left waiting inside its read.
#pragma once

#include <utility>

#include "netdev_lifetime/interleaved_fault.h"
#include "netdev_lifetime/lifetime_suite.h"
#include "netdev_test/tcp_table.h"
#include "rtsp_peer.h"

namespace netdev_lifetime {

// Plays fault on the relay in front of an RTSP server whose client takes RTP interleaved: the
// stream's open connection trickles, stalls, carries a picture without end or pictures too big
// to take, while new connections pass (so a client that gives up streams again). False for the
// faults a relay cannot play: MPEG-4 Visual gives a picture's size in 13 bits a side, so a
// stream of it cannot declare one too big to take.
enum class RelayedVideo { kH264, kMpeg4 };
inline bool PlayRelayFault(HostileProxy& relay, StreamFault fault, RelayedVideo video = RelayedVideo::kH264) {
  if (fault == StreamFault::kEndlessBody) {
    relay.Rewriting([] { return HostileProxy::Rewrite(EndlessInterleavedPicture()); });
  } else if (fault == StreamFault::kPictureTooBig) {
    if (video != RelayedVideo::kH264) return false;
    relay.Rewriting([] { return HostileProxy::Rewrite(TooBigInterleavedPicture()); });
  } else {
    return PlayProxyFault(relay, fault);
  }
  relay.Turn(HostileProxy::Mode::kRewriteMidStream);
  return true;
}

class RtspPeerCamera : public FakeCamera {
 public:
  explicit RtspPeerCamera(netdev_test::RtspPeerOptions options) : m_peer(std::move(options)) {
    std::string error;
    EXPECT_TRUE(m_peer.Start(&error)) << error;
  }
  void EndStream() override { m_peer.Kill(); }
  void Resume() override {
    if (!m_peer.Running()) m_peer.Restart();
  }
  bool OverTcp() const override { return false; }
  // The frozen server takes connections (the kernel does) and answers none.
  bool StallStream() override {
    m_peer.Freeze();
    return true;
  }
  // A client's connection to the frozen server: the kernel completes it, nobody answers.
  bool StreamOpenBegan() override { return netdev_test::ConnectedToLoopbackPort(m_peer.Port()); }
  bool TellsStreamOpen() const override { return true; }
  void Turn(HostileProxy::Mode) override { m_peer.Freeze(); }
  bool WaitUntilHostile(int) override {
    // Nothing tells when the client is waiting on the frozen server; a moment suffices for it to
    // be inside its read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return m_peer.Running();
  }

 protected:
  netdev_test::RtspPeer m_peer;
};

}  // namespace netdev_lifetime
