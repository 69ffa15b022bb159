/*
 * Answers UDP datagrams on a background thread and keeps a record of them for tests. The
 * constructor binds the socket and starts Loop, which takes a datagram, asks the callback for
 * replies, stores the datagram under the mutex and sends the replies to its sender. Received and
 * WaitForDatagrams read that record from the test's thread. An eventfd ends the otherwise endless
 * poll when the object is destroyed.
 */
#include "netdev_test/udp_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "loopback.h"

namespace netdev_test {

UdpResponder::UdpResponder(Handler handler)
    : UdpResponder(
          [handler = std::move(handler)](const UdpDatagram& d) {
            // An empty handler or a nullopt answer becomes an empty list: the datagram is still
            // recorded but gets no reply.
            std::optional<std::string> answer = handler ? handler(d) : std::nullopt;
            return answer ? std::vector<std::string>{*answer} : std::vector<std::string>{};
          },
          Options{}) {}

UdpResponder::UdpResponder(ReplyList replies, Options options) : m_replies(std::move(replies)) {
  m_fd = detail::BindIpv4(SOCK_DGRAM, options.anyAddress ? INADDR_ANY : INADDR_LOOPBACK, options.port, &m_port);
  // Without a socket no thread starts, so the destructor finds nothing to join.
  if (m_fd < 0) return;
  if (!options.multicastGroup.empty()) {
    ip_mreq group{};
    if (::inet_pton(AF_INET, options.multicastGroup.c_str(), &group.imr_multiaddr) == 1) {
      group.imr_interface.s_addr = htonl(INADDR_ANY);
      ::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group);
    }
  }
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
  m_thread = std::thread([this] { Loop(); });
}

UdpResponder::~UdpResponder() {
  if (m_thread.joinable()) {
    // The join must precede the closes, because Loop still polls both descriptors until it ends.
    detail::SignalEventFd(m_wakeFd);
    m_thread.join();
  }
  if (m_wakeFd >= 0) ::close(m_wakeFd);
  if (m_fd >= 0) ::close(m_fd);
}

void UdpResponder::Loop() {
  std::string buf(65536, '\0');
  while (true) {
    pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The wake event is checked before the socket is read, so a stop wins over waiting datagrams.
    if (r < 0 || p[1].revents) return;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(m_fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) continue;
    UdpDatagram d{buf.substr(0, static_cast<size_t>(n)), ntohs(from.sin_port)};
    // Runs without the mutex, so a callback may itself call Received().
    std::vector<std::string> answers = m_replies ? m_replies(d) : std::vector<std::string>{};
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_received.push_back(d);
    }
    m_cv.notify_all();
    // A long list goes out in short bursts: devices answer one datagram each, and hundreds sent at
    // once overflow the searcher's receive buffer on a loaded machine.
    size_t sent = 0;
    for (const auto& a : answers) {
      ::sendto(m_fd, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      // With 40 answers it pauses after the 16th and the 32nd.
      if (++sent % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

std::vector<UdpDatagram> UdpResponder::Received() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_received;
}

bool UdpResponder::WaitForDatagrams(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_mutex);
  // Datagrams that came before the call count too; a timeout returns false.
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_received.size() >= count; });
}

}  // namespace netdev_test
