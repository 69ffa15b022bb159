// Transport-stream packets and PES headers made by hand for the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "ts_gatherer.h"

namespace starvedia::testing {

using Bytes = std::vector<uint8_t>;

// One 188-byte packet; with adaptation >= 0 an adaptation field of that length comes first and
// the rest of the packet after the payload is stuffing.
inline Bytes Packet(uint16_t pid, bool unitStart, const Bytes& payload, int adaptation = -1) {
  Bytes p(CTsGatherer::kPacketSize, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((unitStart ? 0x40 : 0) | (pid >> 8));
  p[2] = static_cast<uint8_t>(pid);
  size_t start = 4;
  p[3] = 0x10;
  if (adaptation >= 0) {
    p[3] |= 0x20;
    p[4] = static_cast<uint8_t>(adaptation);
    start = 5 + static_cast<size_t>(adaptation);
  } else if (payload.size() < 184) {
    // Fill the packet with an adaptation field so the payload ends the packet exactly.
    const size_t fill = 184 - payload.size();
    p[3] |= 0x20;
    p[4] = static_cast<uint8_t>(fill - 1);
    start = 4 + fill;
  }
  if (start <= p.size()) std::copy_n(payload.begin(), std::min(payload.size(), p.size() - start), p.begin() + start);
  return p;
}

// A PES header with `extra` bytes of header data, then the elementary-stream bytes.
inline Bytes Pes(const Bytes& es, uint8_t extra = 5, uint8_t streamId = 0xE0) {
  Bytes b = {0x00, 0x00, 0x01, streamId, 0x00, 0x00, 0x80, 0x80, extra};
  b.insert(b.end(), extra, 0x21);
  b.insert(b.end(), es.begin(), es.end());
  return b;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace starvedia::testing
