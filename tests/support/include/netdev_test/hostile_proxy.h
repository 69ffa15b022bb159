// A camera turned hostile: a TCP proxy on 127.0.0.1 in front of a fake camera that passes every
// connection through until the test turns it, then plays a slow or broken camera: silent (takes
// the request, never answers), trickling (a status line, then one byte per gap), trickling in the
// middle of a good stream (the camera's own bytes, one per gap), or stopping in the middle of what
// it was sending (the connection stays open, nothing more comes).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "netdev_test/scripted_tcp_server.h"
#include "platform/sync.h"

namespace netdev_test {

class HostileProxy {
 public:
  enum class Mode { kPass, kSilent, kTrickle, kMidStream, kTrickleMidStream, kGone, kStallMidStream, kRewriteMidStream };
  // What a connection open at a rewriting turn sends the driver in place of each block of the
  // camera's bytes; one a connection, made by the proxy's Rewriting factory. The connection keeps
  // it once the proxy turns to passing (faulting false), so a rewrite that renumbered or held
  // bytes goes on in step with what it sent.
  using Rewrite = std::function<std::string(std::string_view block, bool faulting)>;

  // Forwards to 127.0.0.1:upstreamPort; a trickling camera sends a byte every trickleGapMs.
  explicit HostileProxy(int upstreamPort, int trickleGapMs = 100);
  // The same listening at listenPort of 127.0.0.1 (see ScriptedTcpServer's fixed port).
  HostileProxy(int upstreamPort, int trickleGapMs, int listenPort);
  ~HostileProxy();
  HostileProxy(const HostileProxy&) = delete;
  HostileProxy& operator=(const HostileProxy&) = delete;

  int Port() const { return m_server.Port(); }
  // From now on: silent and trickling drop every open connection (the stream ends, so the
  // driver connects again) and treat each new one so; mid-stream lets every open connection
  // forward half of the next block it gets and then nothing, and new connections are silent;
  // trickling mid-stream lets every open connection go on with the camera's bytes, one per gap,
  // while new connections pass (so a driver that gives up on the trickle streams again); gone
  // plays a camera that has left the network: every open connection forwards nothing more either
  // way and stays open, and no new connection completes (their SYNs go unanswered); stalling
  // mid-stream forwards nothing more on every open connection, which stays open, while new
  // connections pass; rewriting mid-stream sends what the Rewriting factory's function makes of
  // the camera's bytes on every open connection, while new connections pass.
  void Turn(Mode mode);
  // The rewrite of a rewriting turn (each connection's own, so it may keep what it has seen). Set
  // before the turn.
  void Rewriting(std::function<Rewrite()> factory);
  // True once a hostile connection got as far as its mode takes it: the request taken (silent),
  // three bytes trickled (trickling, also mid-stream), a connection stopped (mid-stream, also
  // stalling), the camera's next bytes held back (gone); false after timeoutMs.
  bool WaitUntilHostile(int timeoutMs);
  // For a camera that pushes its stream unasked: a silent or trickling connection does not wait
  // for a request first. Set before the first connection.
  void PushesWithoutRequest() { m_waitForRequest = false; }
  // What a trickling connection sends whole before its first trickled byte ("HTTP/1.0 200 OK\r\n"
  // unless given; empty for a camera whose protocol has no status line). Set before the first
  // connection.
  void SetTrickleHead(std::string head) { m_trickleHead = std::move(head); }
  // Connections that met the hostile mode.
  int HostileConnections() const { return m_hostileCount.load(); }

 private:
  void Serve(TcpConnection& c);
  void Pass(TcpConnection& c);
  void Reached();
  // Sends the camera's bytes in block and then what the camera sends on up, one byte per gap,
  // until either side goes or done.
  void TrickleFrom(TcpConnection& c, int up, std::string_view block, const std::atomic<bool>& done);

  const int m_upstreamPort;
  const int m_trickleGapMs;
  std::atomic<Mode> m_mode{Mode::kPass};
  std::atomic<int> m_hostileCount{0};
  std::atomic<bool> m_waitForRequest{true};
  std::string m_trickleHead = "HTTP/1.0 200 OK\r\n";
  std::mutex m_rewriteLock;
  std::function<Rewrite()> m_rewriting;
  // Turns so far: a connection accepted before the latest trickles mid-stream.
  std::atomic<int> m_turns{0};
  platform::Event m_reached{true, false};
  // Last, so its connection threads end before the members they use.
  ScriptedTcpServer m_server;
};

}  // namespace netdev_test
