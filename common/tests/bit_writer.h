// Writes MSB-first bit fields, Exp-Golomb codes and H.264 emulation prevention, to build headers
// that no encoder at hand produces.
#pragma once

#include <cstdint>
#include <vector>

namespace netdev::test {

class BitWriter {
 public:
  BitWriter& Put(uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) PutBit((value >> i) & 1);
    return *this;
  }
  BitWriter& Ue(uint32_t value) {
    const uint64_t v = uint64_t{value} + 1;
    unsigned n = 0;
    while ((v >> (n + 1)) != 0) ++n;
    Put(0, n);
    for (unsigned i = n + 1; i-- > 0;) PutBit((v >> i) & 1);
    return *this;
  }
  BitWriter& Se(int32_t value) { return Ue(value > 0 ? 2 * uint32_t(value) - 1 : 2 * uint32_t(-value)); }
  // The RBSP trailing bits: a 1, then zeros to the byte boundary.
  BitWriter& Trailing() {
    PutBit(1);
    while (m_bits % 8) PutBit(0);
    return *this;
  }
  // The bytes so far, the last one padded with zero bits.
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  void PutBit(uint32_t bit) {
    if (m_bits % 8 == 0) m_bytes.push_back(0);
    if (bit) m_bytes.back() |= static_cast<uint8_t>(0x80u >> (m_bits % 8));
    ++m_bits;
  }
  std::vector<uint8_t> m_bytes;
  size_t m_bits = 0;
};

// RBSP bytes with an 03 after every 00 00 that is followed by 00 to 03 (H.264 7.4.1).
inline std::vector<uint8_t> EscapeRbsp(const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> out;
  unsigned zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

}  // namespace netdev::test
