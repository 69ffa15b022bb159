// Recorder-decoder commands (see net_decoder.h).
#include "net_decoder.h"

#include "equip_session.h"
#include "transfer_packets.h"

namespace videorecv {

int32_t NetDecoderCommand(CEquipSession& session, bool start, const char* name) {
  Packet276 request = BuildNetDecoderRequest(start, name);
  uint8_t reply[kCommandPacketSize];
  // Request and answer both under the command lock, so a command of another thread neither
  // interleaves with the request nor takes this answer for its own.
  int n = session.ExchangeAsIs(request.data(), request.size(), reply, sizeof reply, kNetDecoderReplyWaitMs);
  return n > 0 && ReplyAccepted({reply, static_cast<size_t>(n)}, kNetDecoderReply) ? 1 : 0;
}

}  // namespace videorecv
