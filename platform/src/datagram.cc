/*
 * Opens, configures and uses IPv4 UDP sockets, reporting failure through return values. A
 * DatagramSocket holds one descriptor in m_fd, and Open must succeed before the options, sends and
 * receives can work. To reach a multicast group on several networks, a caller passes the result of
 * MulticastInterfaces to SendOnEachInterface, which switches the outgoing interface before each
 * send. ReceiveFrom waits against a deadline and can be ended early by Shutdown.
 */
#include "platform/datagram.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {

// An interface with two IPv4 addresses appears twice, once per address. A failed query gives an
// empty list, which SendOnEachInterface answers with one plain send.
std::vector<in_addr> MulticastInterfaces() {
  std::vector<in_addr> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    // Loopback need not carry the multicast flag (it seldom does): a send with IP_MULTICAST_IF set
    // to its address still reaches the sockets of this machine that joined the group there.
    if (!(i->ifa_flags & IFF_LOOPBACK) && !(i->ifa_flags & IFF_MULTICAST)) continue;
    out.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
  }
  ::freeifaddrs(list);
  return out;
}

// Only the port is converted, because an in_addr is already in network byte order: port 1900
// (0x076C) is stored as the bytes 07 6C.
sockaddr_in Ipv4Address(in_addr host, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr = host;
  return a;
}

// Takes four-part dotted text only; a host name or a short form such as "127.1" gives false. On
// failure *out is left untouched.
bool Ipv4Address(const char* dotted, uint16_t port, sockaddr_in* out) {
  in_addr host{};
  if (!dotted || !out || ::inet_pton(AF_INET, dotted, &host) != 1) return false;
  *out = Ipv4Address(host, port);
  return true;
}

int OpenDatagramSocket() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

bool DatagramSocket::Open() {
  m_fd.Reset(OpenDatagramSocket());
  return m_fd.Valid();
}

// The descriptor stays open, so its number cannot be reused while another thread still waits on it
// in ReceiveFrom.
void DatagramSocket::Shutdown() {
  if (m_fd.Valid()) ::shutdown(m_fd.Get(), SHUT_RDWR);
}

bool BindIpv4(int fd, in_addr address, uint16_t port, bool reuse) {
  // The option only helps when it is set before bind, which is where an address conflict is
  // decided.
  if (reuse && !SetReuseAddress(fd)) return false;
  const sockaddr_in a = Ipv4Address(address, port);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool ConnectDatagram(int fd, const sockaddr_in& to) {
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

// Needs a socket given its peer by ConnectDatagram. A full send buffer gives false at once instead
// of blocking.
bool SendDatagram(int fd, const void* data, size_t size) {
  ssize_t n;
  do n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(size);
}

bool DatagramSocket::Bind(in_addr address, uint16_t port, bool reuse) {
  return BindIpv4(m_fd.Get(), address, port, reuse);
}

bool DatagramSocket::SetBroadcast() {
  const int on = 1;
  return ::setsockopt(m_fd.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

bool DatagramSocket::SetMulticastInterface(in_addr address) {
  return ::setsockopt(m_fd.Get(), IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address) == 0;
}

bool DatagramSocket::SetMulticastTtl(int ttl) {
  return ::setsockopt(m_fd.Get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0;
}

bool DatagramSocket::SetMulticastLoop(bool on) {
  const unsigned char loop = on ? 1 : 0;
  return ::setsockopt(m_fd.Get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0;
}

bool DatagramSocket::JoinMulticastGroup(in_addr group, in_addr address) {
  ip_mreq join{};
  join.imr_multiaddr = group;
  join.imr_interface = address;
  return ::setsockopt(m_fd.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
}

bool DatagramSocket::SetReceiveTimeout(uint32_t ms) { return platform::SetReceiveTimeout(m_fd.Get(), ms); }

// Unlike SendDatagram this may wait for buffer space, as MSG_DONTWAIT is not passed.
bool DatagramSocket::SendTo(const sockaddr_in& to, const void* data, size_t size) {
  if (!m_fd.Valid()) return false;
  ssize_t n;
  do n = ::sendto(m_fd.Get(), data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(size);
}

// Counts the interfaces that took the datagram: with three addresses of which one has gone away,
// the result is 2. The socket stays set to the last interface that was selected.
int DatagramSocket::SendOnEachInterface(const std::vector<in_addr>& interfaces, const sockaddr_in& to,
                                        const void* data, size_t size) {
  if (!m_fd.Valid()) return 0;
  if (interfaces.empty()) return SendTo(to, data, size) ? 1 : 0;
  int sent = 0;
  for (const in_addr& a : interfaces)
    if (SetMulticastInterface(a) && SendTo(to, data, size)) ++sent;
  return sent;
}

// A datagram longer than the buffer is cut to size and the rest is lost. An empty datagram is
// valid data with a count of 0.
Datagram DatagramSocket::ReceiveFrom(void* buffer, size_t size, const Deadline& deadline) {
  if (!m_fd.Valid() || !buffer || size == 0) return {RecvStatus::kFailed};
  const int fd = m_fd.Get();
  while (true) {
    short revents = 0;
    const int ready = WaitForEvents(fd, POLLIN, deadline, &revents);
    if (ready < 0) return {RecvStatus::kFailed};
    if (ready == 0) return {RecvStatus::kTimedOut};
    Datagram d{RecvStatus::kData};
    socklen_t length = sizeof d.from;
    ssize_t n;
    // A ready socket can still turn out empty, for instance when another reader was quicker; a
    // blocking receive would then outlast the deadline.
    do n = ::recvfrom(fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&d.from), &length);
    while (n < 0 && errno == EINTR);
    if (n >= 0) {
      // A shut-down socket reads as an empty datagram from nobody.
      if (n == 0 && (revents & POLLHUP)) return {RecvStatus::kClosed};
      d.count = static_cast<size_t>(n);
      return d;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Shut down with nothing queued: a receive that does not wait finds nothing, yet the socket
      // stays ready, so the wait would spin until the deadline.
      if (revents & POLLHUP) return {RecvStatus::kClosed};
      if (deadline.Passed()) return {RecvStatus::kTimedOut};
      continue;
    }
    return {RecvStatus::kFailed};
  }
}

}  // namespace platform
