#include "platform/datagram.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {

std::vector<in_addr> MulticastInterfaces() {
  std::vector<in_addr> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  bool onlyLoopback = true;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST)) continue;
    const bool loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    if (!loopback && onlyLoopback) {
      out.clear();
      onlyLoopback = false;
    }
    if (loopback && !onlyLoopback) continue;
    out.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
  }
  ::freeifaddrs(list);
  return out;
}

int SendOnEachInterface(int fd, const std::vector<in_addr>& interfaces, const sockaddr_in& to, const void* data,
                        size_t size) {
  auto send = [&] {
    ssize_t n;
    do n = ::sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
  };
  if (fd < 0) return 0;
  if (interfaces.empty()) return send() ? 1 : 0;
  int sent = 0;
  for (const in_addr& a : interfaces)
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) == 0 && send()) ++sent;
  return sent;
}

}  // namespace platform
