// The stream message handler over one input: the first 20 bytes as a header whose payload length
// is made to fit the rest, and the rest as the message after its header.
#include <cstddef>
#include <cstdint>

#include "encp/encp_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 20) return 0;
  static ENCPSTREAM* s = encp_StreamCreate("127.0.0.1", 80, "", "u", "p", 3);
  std::span<const uint8_t> all(data, size);
  EncpHeader h = encp_DecodeHeader(all.first<20>());
  size_t rest = size - 20;
  if (h.headerLength >= 20 && h.headerLength - 20 <= rest) h.payloadLength = uint32_t(rest - (h.headerLength - 20));
  bool ack, disconnect;
  encp_StreamHandleMessage(s, h, all.subspan(20), &ack, &disconnect);
  if (s->frame.data && s->frame.length < 0) __builtin_trap();
  return 0;
}
