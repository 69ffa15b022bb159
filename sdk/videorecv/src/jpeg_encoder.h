// CJpegEncoder: the snapshot's own baseline JPEG encoder (8-bit, three components without
// subsampling, the standard Huffman tables, no JFIF segment).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace videorecv {

struct JpegQuantTables {
  std::array<uint8_t, 64> luminance;    // zigzag order
  std::array<uint8_t, 64> chrominance;  // zigzag order
};

// The base tables adjusted by the quality offset q, entry by entry: an even luminance entry grows
// by q; then an even chrominance entry grows by q, an odd one shrinks by q together with the
// luminance entry of its position. Entries are kept within 1..255 so that no offset divides by 0.
JpegQuantTables AdjustedQuantTables(int q);

class CJpegEncoder {
 public:
  // Encodes a width x height picture of 24-bit pixels (blue, green, red), bottom row first, each
  // row padded to a multiple of 4 bytes. Empty when the size is 0, above 65,535 or pixels is
  // shorter than the rows need.
  std::vector<uint8_t> EncodeToBytes(uint32_t width, uint32_t height,
                                     std::span<const uint8_t> pixels, int q);

  // The same, written to path (created, an existing file truncated). False when the picture is
  // refused or the file cannot be written.
  bool Encode(const std::string& path, uint32_t width, uint32_t height,
              std::span<const uint8_t> pixels, int q);

 private:
  struct HuffTable {
    std::array<uint16_t, 256> code{};
    std::array<uint8_t, 256> size{};
  };
  static HuffTable BuildTable(const uint8_t* bits, const uint8_t* values, size_t count);
  void PutBits(uint32_t bits, int count);
  void EncodeBlock(const int16_t* plane, size_t stride, const std::array<uint8_t, 64>& quant,
                   int& lastDc, const HuffTable& dc, const HuffTable& ac);
  void Flush();

  std::vector<uint8_t> m_out;
  uint32_t m_pending = 0;
  int m_pendingBits = 0;
};

}  // namespace videorecv
