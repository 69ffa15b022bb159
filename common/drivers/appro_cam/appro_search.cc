/*
 * Finds cameras with one UDP broadcast and a timed wait for answers. BroadcastSearch sends the
 * probe once, checks each datagram against its sender and calls back on the same thread. A search
 * that nobody answers still succeeds.
 */
#include "appro_search.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/datagram.h"
#include "platform/log.h"

namespace appro {

std::array<uint8_t, kSearchProbeSize> BuildSearchProbe() {
  // The braces zero the array, so bytes not set below go out as 0.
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
  // The exact size also makes the fixed offsets below, up to 85, valid to read.
  if (d.size() != kSearchReplySize) return std::nullopt;
  SearchReply r;
  r.type = static_cast<uint16_t>(d[0] | (d[1] << 8));
  std::memcpy(r.address.data(), d.data() + 20, 4);
  // Low byte first: 0x90, 0x1F gives 0x1F90, port 8080.
  r.httpPort = static_cast<uint16_t>(d[84] | (d[85] << 8));
  if (r.address != sender) return std::nullopt;
  return r;
}

bool BroadcastSearch(uint32_t waitMs, const std::function<void(const SearchReply&)>& onReply) {
  platform::DatagramSocket s;
  if (!s.Open()) return false;
  s.SetBroadcast();
  const sockaddr_in to = platform::Ipv4Address(in_addr{htonl(INADDR_BROADCAST)}, kSearchPort);
  auto probe = BuildSearchProbe();
  if (!s.SendTo(to, probe.data(), probe.size())) {
    NETDEV_LOGW("appro: search probe not sent (%s)", std::strerror(errno));
    return false;
  }
  const auto deadline = platform::Deadline::After(waitMs);
  // The window ends the search even while replies keep coming.
  while (!deadline.Passed()) {
    uint8_t buf[kSearchRecvSize];
    const platform::Datagram got = s.ReceiveFrom(buf, sizeof buf, deadline);
    // A timeout or receive error ends the search, yet the result is still true.
    if (!got.Ok()) break;
    Ipv4 sender;
    // s_addr is in network byte order, so a plain copy gives dotted order.
    std::memcpy(sender.data(), &got.from.sin_addr.s_addr, 4);
    auto reply = ParseSearchReply(std::span<const uint8_t>(buf, got.count), sender);
    if (!reply) {
      NETDEV_LOGD("appro: search datagram of %zu bytes skipped", got.count);
      continue;
    }
    NETDEV_LOGD("appro: search reply type 0x%04X from %s:%u", reply->type, reply->AddressText().c_str(),
                reply->httpPort);
    onReply(*reply);
  }
  return true;
}

}  // namespace appro
