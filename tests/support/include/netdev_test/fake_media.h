// Small media bitstreams the fake cameras send: a JPEG whose frame header gives a picture size,
// and an MSB-first bit writer for the parameter sets and headers of the video codecs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace netdev_test {

// size bytes: SOI, a baseline SOF0 header of width x height (three components), a scan header,
// filler as the scan's coded data, and the end marker EOI that ends every picture: the structure
// of a whole picture (a size too small for all of it cuts the header short).
std::string BaselineJpeg(int width, int height, size_t size);

// An H.264 sequence parameter set NAL unit (its type byte first, no start code) of a baseline
// stream of width x height (multiples of 16), its emulation prevention bytes in place.
std::string H264SequenceParameterSet(int width, int height);

// MSB first; Ue writes an unsigned exp-Golomb code.
class BitWriter {
 public:
  BitWriter& Put(uint32_t value, int count);
  BitWriter& Ue(uint32_t value);
  // The bits so far, the last byte padded with zero bits.
  const std::string& Bytes() const { return m_bytes; }
  // A stop bit, zero bits to the next byte, and the bytes (an H.264 RBSP's trailing bits).
  std::string FinishRbsp();

 private:
  void Bit(int b);
  std::string m_bytes;
  int m_count = 0;
};

}  // namespace netdev_test
