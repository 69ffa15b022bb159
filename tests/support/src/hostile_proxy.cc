/*
 * Relays TCP bytes between a driver and a camera on the loopback interface, and on request
 * misbehaves in place of the camera. The server runs Serve for each connection, which either turns
 * hostile at once or enters Pass, where one thread carries the camera's bytes and the connection's
 * own thread the driver's. Turn changes the mode under live connections; the relay rereads m_mode
 * and m_turns for each block, so a change takes hold when the camera next sends. Reached marks the
 * point where the misbehaviour sets in and releases WaitUntilHostile.
 */
#include "netdev_test/hostile_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace netdev_test {

namespace {

int ConnectUpstream(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// false return instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// What the camera sent within ms: the count, 0 when nothing came, -1 once it closed or failed.
ssize_t ReceiveWithin(int fd, char* block, size_t size, int ms) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    const ssize_t n = ::recv(fd, block, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // An orderly close reads as 0, so it is folded into -1 and 0 is left to mean a time-out.
    return n > 0 ? n : -1;
  }
}

}  // namespace

HostileProxy::HostileProxy(int upstreamPort, int trickleGapMs) : HostileProxy(upstreamPort, trickleGapMs, 0) {}

HostileProxy::HostileProxy(int upstreamPort, int trickleGapMs, int listenPort)
    : m_upstreamPort(upstreamPort),
      m_trickleGapMs(trickleGapMs),
      m_server([this](TcpConnection& c) { Serve(c); }, listenPort) {}

HostileProxy::~HostileProxy() { m_server.DropAll(); }

// The mode is stored before the count rises, so a relay that sees the new count also sees the new
// mode. kSilent and kTrickle act from the start of a connection, so the live ones are dropped to
// make way for new ones.
void HostileProxy::Turn(Mode mode) {
  m_mode = mode;
  ++m_turns;
  if (mode == Mode::kSilent || mode == Mode::kTrickle) m_server.DropAll();
  if (mode == Mode::kGone) m_server.StopAnswering();
}

void HostileProxy::Rewriting(std::function<Rewrite()> factory) {
  std::lock_guard<std::mutex> g(m_rewriteLock);
  m_rewriting = std::move(factory);
}

bool HostileProxy::WaitUntilHostile(int timeoutMs) { return m_reached.Wait(static_cast<uint32_t>(timeoutMs)); }

void HostileProxy::Reached() { m_reached.Set(); }

void HostileProxy::Serve(TcpConnection& c) {
  const Mode mode = m_mode;
  // These modes let a new connection work until a later Turn. The other modes past this test take
  // hold of it from its first byte.
  if (mode == Mode::kPass || mode == Mode::kTrickleMidStream || mode == Mode::kStallMidStream ||
      mode == Mode::kRewriteMidStream)
    return Pass(c);
  ++m_hostileCount;
  if (m_waitForRequest && !c.ReceiveUntil("\r\n\r\n", nullptr, kWaitForever)) return;
  if (mode == Mode::kTrickle) {
    if (!m_trickleHead.empty() && !c.Send(m_trickleHead)) return;
    for (int sent = 0; c.Send("x");) {
      if (++sent == 3) Reached();
      // The wait is also the gap between bytes; a drop cuts it short.
      if (c.WaitForDrop(m_trickleGapMs)) return;
    }
    return;
  }
  Reached();
  c.WaitForDrop();
}

// Sends the block in hand and then the camera's further bytes in order, one per gap. With a gap of
// 100 ms a 256-byte read lasts over 25 seconds.
void HostileProxy::TrickleFrom(TcpConnection& c, int up, std::string_view block, const std::atomic<bool>& done) {
  std::string pending(block);
  size_t next = 0;
  for (int sent = 0; !done;) {
    if (next == pending.size()) {
      // Little at a time from the camera, so its own sends soon wait as a real camera's would.
      char more[256];
      const ssize_t n = ReceiveWithin(up, more, sizeof more, 50);
      if (n < 0) return;
      if (n == 0) continue;
      pending.assign(more, static_cast<size_t>(n));
      next = 0;
    }
    if (!c.Send(std::string_view(pending).substr(next++, 1))) return;
    if (++sent == 3) Reached();
    if (c.WaitForDrop(m_trickleGapMs)) return;
  }
}

void HostileProxy::Pass(TcpConnection& c) {
  const int up = ConnectUpstream(m_upstreamPort);
  if (up < 0) return;
  // The mid-stream modes compare against this count, so a connection opened after the Turn passes
  // untouched until the next one.
  const int turnsAtStart = m_turns;
  std::atomic<bool> done{false};
  // The camera's bytes to the driver, until a mid-stream stop freezes them.
  std::thread down([&] {
    char block[16384];
    Rewrite rewrite;
    int rewriteTurn = turnsAtStart;
    while (!done) {
      const ssize_t n = ReceiveWithin(up, block, sizeof block, 50);
      if (n < 0) break;
      if (n == 0) continue;
      const int turns = m_turns;
      if (m_mode == Mode::kRewriteMidStream && turns != turnsAtStart) {
        // Each Turn gets a fresh rewriter from the factory; blocks within one turn share it, so it
        // can carry state from block to block.
        if (!rewrite || rewriteTurn != turns) {
          ++m_hostileCount;
          Reached();
          rewriteTurn = turns;
          std::lock_guard<std::mutex> g(m_rewriteLock);
          rewrite = m_rewriting ? m_rewriting() : Rewrite([](std::string_view b, bool) { return std::string(b); });
        }
        if (!c.Send(rewrite(std::string_view(block, static_cast<size_t>(n)), true))) break;
        continue;
      }
      if (m_mode == Mode::kTrickleMidStream && m_turns != turnsAtStart) {
        ++m_hostileCount;
        TrickleFrom(c, up, std::string_view(block, static_cast<size_t>(n)), done);
        break;
      }
      if (m_mode == Mode::kStallMidStream && m_turns != turnsAtStart) {
        ++m_hostileCount;
        Reached();
        c.WaitForDrop();
        break;
      }
      if (m_mode == Mode::kMidStream || m_mode == Mode::kGone) {
        ++m_hostileCount;
        // Half the block, rounded up: 5 bytes give 3, and a single byte is still sent.
        if (m_mode == Mode::kMidStream) c.Send(std::string_view(block, static_cast<size_t>(n + 1) / 2));
        Reached();
        c.WaitForDrop();
        break;
      }
      const std::string_view bytes(block, static_cast<size_t>(n));
      // A rewriter once made still sees the blocks that follow a change of mode, with false to
      // tell it that rewriting is off.
      if (!(rewrite ? c.Send(rewrite(bytes, false)) : c.Send(bytes))) break;
    }
    // The driver sees the camera's close (or the connection's drop).
    c.Drop();
  });
  // The driver's bytes to the camera.
  std::string request;
  while (!c.Dropped()) {
    request.clear();
    const int n = c.ReceiveSome(&request, 50);
    if (n < 0) break;
    // In kGone the driver's bytes are taken and discarded, so its sends still succeed.
    if (n > 0 && m_mode != Mode::kGone && !SendAll(up, request)) break;
  }
  // The flag, the drop and the shutdown each end a different wait of the other thread. The
  // descriptor is closed only after the join, so its number cannot be reused while that thread
  // still polls it.
  done = true;
  c.Drop();
  ::shutdown(up, SHUT_RDWR);
  down.join();
  ::close(up);
}

}  // namespace netdev_test
