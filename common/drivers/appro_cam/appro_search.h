// Discovery of Appro devices: an 84-byte probe broadcast to UDP port 8992, answered by 88-byte
// replies that carry the device's address and HTTP port. The datagram builder and parser are pure;
// BroadcastSearch does the I/O on the caller's thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace appro {

inline constexpr uint16_t kSearchPort = 8992;
inline constexpr size_t kSearchProbeSize = 84;
inline constexpr size_t kSearchReplySize = 88;
// Receive buffer: longer datagrams arrive cut to this and are not replies.
inline constexpr size_t kSearchRecvSize = 256;

using Ipv4 = std::array<uint8_t, 4>;  // in dotted order

std::array<uint8_t, kSearchProbeSize> BuildSearchProbe();

struct SearchReply {
  uint16_t type;     // 0x1670 or 0x1673 from the cameras seen; only logged
  Ipv4 address;      // bytes 20 to 23
  uint16_t httpPort; // bytes 84 and 85, little-endian
  std::string AddressText() const;
};

// A reply is taken only when it is exactly 88 bytes long and the address it carries is the one it
// came from, so no datagram can point the host (and its credentials) at a third machine.
std::optional<SearchReply> ParseSearchReply(std::span<const uint8_t> datagram, const Ipv4& sender);

// Broadcasts the probe to 255.255.255.255 and collects replies for waitMs; every reply that
// ParseSearchReply takes goes to onReply, others are skipped and the wait goes on. False when the
// socket cannot be made or the probe cannot be sent.
bool BroadcastSearch(uint32_t waitMs, const std::function<void(const SearchReply&)>& onReply);

}  // namespace appro
