#include "appro_search.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/log.h"

namespace appro {

std::array<uint8_t, kSearchProbeSize> BuildSearchProbe() {
  std::array<uint8_t, kSearchProbeSize> probe{};
  probe[0] = 0x55;
  probe[1] = 0xAA;
  probe[8] = 0x11;
  probe[9] = 0x01;
  return probe;
}

std::string SearchReply::AddressText() const {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
  return text;
}

std::optional<SearchReply> ParseSearchReply(std::span<const uint8_t> d, const Ipv4& sender) {
  if (d.size() != kSearchReplySize) return std::nullopt;
  SearchReply r;
  r.type = static_cast<uint16_t>(d[0] | (d[1] << 8));
  std::memcpy(r.address.data(), d.data() + 20, 4);
  r.httpPort = static_cast<uint16_t>(d[84] | (d[85] << 8));
  if (r.address != sender) return std::nullopt;
  return r;
}

bool BroadcastSearch(uint32_t waitMs, const std::function<void(const SearchReply&)>& onReply) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kSearchPort);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  auto probe = BuildSearchProbe();
  if (::sendto(s, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
      static_cast<ssize_t>(probe.size())) {
    NETDEV_LOGW("appro: search probe not sent (%s)", std::strerror(errno));
    ::close(s);
    return false;
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{s, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    uint8_t buf[kSearchRecvSize];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = ::recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    Ipv4 sender;
    std::memcpy(sender.data(), &from.sin_addr.s_addr, 4);
    auto reply = ParseSearchReply(std::span<const uint8_t>(buf, static_cast<size_t>(n)), sender);
    if (!reply) {
      NETDEV_LOGD("appro: search datagram of %zd bytes skipped", n);
      continue;
    }
    NETDEV_LOGD("appro: search reply type 0x%04X from %s:%u", reply->type, reply->AddressText().c_str(),
                reply->httpPort);
    onReply(*reply);
  }
  ::close(s);
  return true;
}

}  // namespace appro
