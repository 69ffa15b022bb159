// MSB-first bit reader over one bounded buffer, with the Exp-Golomb codes of H.264 9.1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace netdev {

// Reads never touch memory past the buffer: bits beyond the limit read as 0 and mark the reader
// as overrun, so a parser checks Failed() once after a run of reads instead of before each one.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> data) : BitReader(data, data.size() * 8) {}
  // Only the first bitLimit bits of data are readable (bitLimit <= 8 * data.size()).
  BitReader(std::span<const uint8_t> data, size_t bitLimit) : m_data(data), m_limit(bitLimit) {}

  size_t Pos() const { return m_pos; }
  size_t Limit() const { return m_limit; }
  // True once a read went past the limit or a code was malformed.
  bool Failed() const { return m_failed || m_pos > m_limit; }

  // The next n bits (n <= 32) without consuming them.
  uint32_t ShowBits(unsigned n) const {
    if (n == 0) return 0;
    uint64_t window = 0;
    const size_t first = m_pos / 8;
    for (size_t i = 0; i < 5; ++i) {
      const size_t byte = first + i;
      window = (window << 8) | (byte * 8 < m_limit ? Masked(byte) : 0);
    }
    const unsigned shift = 40 - static_cast<unsigned>(m_pos % 8) - n;
    return static_cast<uint32_t>((window >> shift) & ((uint64_t{1} << n) - 1));
  }
  uint32_t GetBits(unsigned n) {
    const uint32_t v = ShowBits(n);
    Skip(n);
    return v;
  }
  bool GetBit() { return GetBits(1) != 0; }
  // Skipping past the limit stops one bit beyond it, which is enough to mark the overrun.
  void Skip(size_t n) { m_pos = n > m_limit + 1 - m_pos ? m_limit + 1 : m_pos + n; }
  void ByteAlign() { Skip((8 - m_pos % 8) % 8); }

  // ue(v); a code with more than 31 leading zero bits is malformed and reads as 0.
  uint32_t Ue() {
    unsigned zeros = 0;
    while (!GetBit()) {
      if (Failed() || ++zeros > 31) {
        m_failed = true;
        return 0;
      }
    }
    return zeros ? (uint32_t{1} << zeros) - 1 + GetBits(zeros) : 0;
  }
  // se(v): 1, -1, 2, -2 ... for code numbers 1, 2, 3, 4 ...
  int64_t Se() {
    const uint32_t k = Ue();
    return (k & 1) ? int64_t{(k + 1) / 2} : -int64_t{k / 2};
  }

 private:
  // Byte i with the bits past the limit cleared.
  uint32_t Masked(size_t i) const {
    const uint32_t b = m_data[i];
    const size_t end = (i + 1) * 8;
    return end <= m_limit ? b : b & (0xFFu << (end - m_limit)) & 0xFFu;
  }

  std::span<const uint8_t> m_data;
  size_t m_limit;
  size_t m_pos = 0;
  bool m_failed = false;
};

// Number of bits needed to write v: 0 for 0, 1 for 1, 2 for 2 and 3, and so on.
constexpr unsigned BitLength(uint32_t v) {
  unsigned n = 0;
  for (; v; v >>= 1) ++n;
  return n;
}

}  // namespace netdev
