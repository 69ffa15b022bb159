// The discovery readers over one datagram as the receive thread would store it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encp/encp_discovery.h"

// Judges the whole input as a discovery reply, then runs the readers on a copy cut to
// kEncpReplyBytes and zero-filled behind a shorter input. The traps demand an event of at least
// -1, a store size within the buffer and a NUL inside the four checked text fields; the port and
// status reads have no trap of their own.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EncpReplyAction action = encp_JudgeReply(std::span<const uint8_t>(data, size));
  if (action.event < -1 || action.storeBytes > kEncpReplyBytes) __builtin_trap();
  std::array<uint8_t, kEncpReplyBytes> stored{};
  std::memcpy(stored.data(), data, std::min(size, stored.size()));
  ENCPITEMINFO info;
  encp_ReadItemInfo(stored, 0x0100007F, &info);
  if (!std::memchr(info.modelName, 0, sizeof info.modelName) || !std::memchr(info.text3, 0, sizeof info.text3))
    __builtin_trap();
  ENCPNETWORK net;
  encp_ReadItemNetwork(stored, &net);
  if (!std::memchr(net.pppoeText3, 0, sizeof net.pppoeText3) || !std::memchr(net.address2, 0, sizeof net.address2))
    __builtin_trap();
  uint32_t port = 0;
  int status = 0;
  encp_ReadItemHttpPort(stored, &port);
  encp_ReadItemStatusByte(stored, &status);
  return 0;
}
