// When a failing RTSP stream leaves its transport for the next one (UDP, RTSP over TCP, HTTP): one
// rule for every ONVIF driver, whichever framework's class reopens its stream.
#pragma once

#include <atomic>

namespace onvif {

class TransportRetries {
 public:
  // Failures a transport is granted once a reopen on it succeeded or once it delivered frames.
  static constexpr int kRetries = 3;

  // The stream was opened at connect (opened false: its Open failed). The transport of the
  // connection has no failure to spare: a stream that opens and never delivers (UDP that a
  // firewall or NAT drops, say) moves on at its first loss, after one client time-out, instead
  // of showing no picture for kRetries of them.
  void Connected(bool opened) {
    m_left = 0;
    m_awaiting = opened ? 1 : 0;
  }
  // An Open of a reopen is under way: until it succeeds no frame is awaited.
  void Opening() { m_awaiting = 0; }
  // The reopen's Open succeeded. refill: a transport switched to, or one whose loss came after
  // frames, gets kRetries failures; otherwise a silent transport keeps counting down.
  void Reopened(bool refill) {
    if (refill) m_left = kRetries;
    m_awaiting = 1;
  }
  // Every frame from the client (its thread).
  void FrameDelivered() {
    if (m_awaiting.load(std::memory_order_relaxed)) m_awaiting = 0;
  }
  // The stream of the last Open has not delivered a frame yet.
  bool Silent() const { return m_awaiting.load() != 0; }
  // One failure of the transport (a failed Open, or a loss before any frame); true when the
  // transport is used up and the next one is to be tried.
  bool Fail() { return --m_left <= 0; }
  // A loss (82) after which the client connects again by itself on the same transport: before any
  // frame it is a failure (Fail); after frames the transport gets its kRetries again. True when
  // the transport is used up.
  bool Lost() {
    if (m_awaiting.exchange(1) == 0) {
      m_left = kRetries;
      return false;
    }
    return Fail();
  }

 private:
  std::atomic<int> m_left{0};
  std::atomic<int> m_awaiting{0};
};

}  // namespace onvif
