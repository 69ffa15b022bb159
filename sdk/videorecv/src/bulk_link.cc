// Bulk connections (see bulk_link.h).
#include "bulk_link.h"

#include <cstring>

#include "klep.h"
#include "transfer_packets.h"

namespace videorecv {

std::string DeviceAddress(const PK_LoginInfo& info) {
  // The length is bounded by the field because a full 16-character address has no terminator.
  return std::string(info.szDeviceAddr, strnlen(info.szDeviceAddr, sizeof info.szDeviceAddr));
}

bool ConnectAndLogin(KlepSocket& socket, const PK_LoginInfo& info, uint16_t port, uint32_t code, uint32_t timeStamp,
                     uint32_t option, const std::atomic<bool>* stop) {
  const std::string address = DeviceAddress(info);
  if (!socket.Connect(address.c_str(), port ? port : info.wDevicePort, kConnectLimitMs, stop)) return false;
  Packet276 login = BuildLoginPacket(code, 0, info.szUserName, info.szPassword, timeStamp, option);
  if (socket.SendAll(login.data(), login.size()) != static_cast<int>(login.size())) {
    socket.Close();
    return false;
  }
  // True means only that the login went out. The recorder's answer is still unread on the socket;
  // LoginAccepted is what judges it.
  return true;
}

bool LoginAccepted(KlepSocket& socket, uint32_t waitMs) {
  uint8_t reply[kLoginReplyMax] = {};
  // A header is enough to end the wait; RecvReply then adds whatever has already arrived, up to
  // the buffer's size.
  int n = RecvReply(socket, reply, sizeof reply, waitMs, [](size_t) { return kHeaderSize; });
  return n > 0 && ReplyAccepted({reply, static_cast<size_t>(n)}, kLoginCommandReply);
}

}  // namespace videorecv
