#include "netdev_test/fake_media.h"

namespace netdev_test {

std::string BaselineJpeg(int width, int height, size_t size) {
  std::string j = "\xFF\xD8\xFF\xC0";
  j += std::string("\x00\x11\x08", 3);
  j += static_cast<char>(height >> 8);
  j += static_cast<char>(height & 0xFF);
  j += static_cast<char>(width >> 8);
  j += static_cast<char>(width & 0xFF);
  j += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  // The scan header of the three components; the filler is its coded data (no FF in it).
  j += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
  const size_t header = j.size();
  j.resize(size, '\x5A');
  if (size >= header + 2) j.replace(size - 2, 2, "\xFF\xD9");
  return j;
}

std::string H264SequenceParameterSet(int width, int height) {
  BitWriter w;
  // Profile 66, level 4.0, set 0, frame numbers of 4 bits, picture order type 2, one reference.
  w.Put(66, 8).Put(0, 8).Put(40, 8).Ue(0).Ue(0).Ue(2).Ue(1).Put(0, 1);
  w.Ue(static_cast<uint32_t>(width / 16 - 1)).Ue(static_cast<uint32_t>(height / 16 - 1));
  // Frames only, direct 8x8 inference, no cropping, no VUI.
  w.Put(1, 1).Put(1, 1).Put(0, 1).Put(0, 1);
  const std::string rbsp = w.FinishRbsp();
  std::string unit = "\x67";
  int zeros = 0;
  for (const char b : rbsp) {
    if (zeros == 2 && static_cast<unsigned char>(b) <= 3) {
      unit += '\x03';
      zeros = 0;
    }
    unit += b;
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return unit;
}

BitWriter& BitWriter::Put(uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) Bit((value >> i) & 1);
  return *this;
}

BitWriter& BitWriter::Ue(uint32_t value) {
  const uint32_t v = value + 1;
  int length = 0;
  while ((v >> length) > 1) ++length;
  Put(0, length);
  return Put(v, length + 1);
}

std::string BitWriter::FinishRbsp() {
  Bit(1);
  while (m_count % 8) Bit(0);
  return m_bytes;
}

void BitWriter::Bit(int b) {
  if (m_count % 8 == 0) m_bytes.push_back('\0');
  if (b) m_bytes.back() = static_cast<char>(m_bytes.back() | (0x80 >> (m_count % 8)));
  ++m_count;
}

}  // namespace netdev_test
