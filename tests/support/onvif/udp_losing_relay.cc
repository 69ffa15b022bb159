#include "udp_losing_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace netdev_test {
namespace {

// A socket of 127.0.0.1 bound to a port the system picks; its port, or 0.
int BindLoopback(int fd) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
    return 0;
  return ntohs(a.sin_port);
}

std::string BindSinks(int* sinks) {
  for (int i = 0; i < 2; ++i) sinks[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return std::to_string(BindLoopback(sinks[0])) + "-" + std::to_string(BindLoopback(sinks[1]));
}

}  // namespace

UdpLosingRelay::UdpLosingRelay(int upstreamPort, bool loseUdp)
    : m_upstream(upstreamPort),
      m_loseUdp(loseUdp),
      m_lostPorts(BindSinks(m_sinks)),
      m_server([this](TcpConnection& c) { Relay(c); }) {}

UdpLosingRelay::~UdpLosingRelay() {
  for (int fd : m_sinks)
    if (fd >= 0) ::close(fd);
}

void UdpLosingRelay::Cut(bool cut) {
  m_cut = cut;
  if (cut) m_server.DropAll();
}

// Each connection runs on the scripted server's threads, which it joins when it goes.
void UdpLosingRelay::Relay(TcpConnection& client) {
  if (m_cut) return;
  const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(m_upstream));
  if (up < 0 || ::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (up >= 0) ::close(up);
    return;
  }
  // The server's side goes back unchanged on a thread of its own; it ends when either side closes.
  std::thread back([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(up, buf, sizeof buf, 0);
      if (n <= 0 || !client.Send(std::string_view(buf, static_cast<size_t>(n)))) break;
    }
    client.Drop();
  });
  bool udp = false;
  for (;;) {
    std::string bytes;
    const int n = client.ReceiveSome(&bytes, 1000);
    if (n < 0) break;
    if (n == 0) continue;
    if (m_loseUdp && Rewrite(&bytes) && !udp) {
      udp = true;
      ++m_udpSessions;
    }
    if (::send(up, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) break;
  }
  ::shutdown(up, SHUT_RDWR);
  back.join();
  ::close(up);
}

// A request is written whole by the clients here, so the key never straddles two receives.
bool UdpLosingRelay::Rewrite(std::string* bytes) const {
  static const std::string kKey = "client_port=";
  bool found = false;
  for (size_t at = bytes->find(kKey); at != std::string::npos; at = bytes->find(kKey, at)) {
    found = true;
    at += kKey.size();
    size_t end = at;
    while (end < bytes->size() && ((*bytes)[end] == '-' || ((*bytes)[end] >= '0' && (*bytes)[end] <= '9'))) ++end;
    bytes->replace(at, end - at, m_lostPorts);
  }
  return found;
}

}  // namespace netdev_test
