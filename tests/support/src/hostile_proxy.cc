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

}  // namespace

HostileProxy::HostileProxy(int upstreamPort, int trickleGapMs)
    : m_upstreamPort(upstreamPort),
      m_trickleGapMs(trickleGapMs),
      m_server([this](TcpConnection& c) { Serve(c); }) {}

HostileProxy::~HostileProxy() { m_server.DropAll(); }

void HostileProxy::Turn(Mode mode) {
  m_mode = mode;
  if (mode == Mode::kSilent || mode == Mode::kTrickle) m_server.DropAll();
}

bool HostileProxy::WaitUntilHostile(int timeoutMs) { return m_reached.Wait(static_cast<uint32_t>(timeoutMs)); }

void HostileProxy::Reached() { m_reached.Set(); }

void HostileProxy::Serve(TcpConnection& c) {
  const Mode mode = m_mode;
  if (mode == Mode::kPass) return Pass(c);
  ++m_hostileCount;
  if (!c.ReceiveUntil("\r\n\r\n", nullptr, kWaitForever)) return;
  if (mode == Mode::kTrickle) {
    if (!c.Send("HTTP/1.0 200 OK\r\n")) return;
    for (int sent = 0; c.Send("x");) {
      if (++sent == 3) Reached();
      if (c.WaitForDrop(m_trickleGapMs)) return;
    }
    return;
  }
  Reached();
  c.WaitForDrop();
}

void HostileProxy::Pass(TcpConnection& c) {
  const int up = ConnectUpstream(m_upstreamPort);
  if (up < 0) return;
  std::atomic<bool> done{false};
  // The camera's bytes to the driver, until a mid-stream stop freezes them.
  std::thread down([&] {
    char block[16384];
    while (!done) {
      pollfd p{up, POLLIN, 0};
      const int r = ::poll(&p, 1, 50);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      if (r == 0) continue;
      const ssize_t n = ::recv(up, block, sizeof block, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (m_mode == Mode::kMidStream) {
        ++m_hostileCount;
        c.Send(std::string_view(block, static_cast<size_t>(n + 1) / 2));
        Reached();
        c.WaitForDrop();
        break;
      }
      if (!c.Send(std::string_view(block, static_cast<size_t>(n)))) break;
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
    if (n > 0 && !SendAll(up, request)) break;
  }
  done = true;
  c.Drop();
  ::shutdown(up, SHUT_RDWR);
  down.join();
  ::close(up);
}

}  // namespace netdev_test
