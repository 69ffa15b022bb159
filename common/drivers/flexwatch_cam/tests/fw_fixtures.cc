/*
 * Assembles fwstream test channels from the inside out: a payload gets its header, the total
 * length is patched in once the size is known, and Channel strings the finished frames together
 * behind a status text. The frame builders write the length through PutLength, so they agree on
 * its place and byte order.
 */
#include "fw_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace flexwatch::test {

Bytes TestData(const std::string& name) {
  const std::string path = std::string(NETDEV_SOURCE_DIR) + "/common/drivers/flexwatch_cam/tests/testdata/" + name;
  std::ifstream in(path, std::ios::binary);
  // A missing file records a failure but does not stop here; the caller then gets empty bytes.
  EXPECT_TRUE(in) << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }
void Append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void PutLength(uint8_t* header, uint32_t length) {
  header[48] = static_cast<uint8_t>(length >> 24);
  header[49] = static_cast<uint8_t>(length >> 16);
  header[50] = static_cast<uint8_t>(length >> 8);
  header[51] = static_cast<uint8_t>(length);
}

Bytes FrameWithHeader(uint8_t type, const Bytes& payload) {
  Bytes f(60, 0);
  f[0] = type;
  Append(f, payload);
  // Taken after the append so that the header counts: 300 payload bytes announce 360.
  PutLength(f.data(), static_cast<uint32_t>(f.size()));
  return f;
}

Bytes FrameWithHeader(uint8_t type, size_t size, uint8_t seed) {
  Bytes body(size);
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<uint8_t>(seed + i);
  return FrameWithHeader(type, body);
}

Bytes JpegAsSent(const Bytes& jpeg) {
  // FF D8, then FF FE with a 62-byte segment (length field included) covering bytes 4 to 65.
  Bytes out = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 62};
  // The 6 bytes above and these 60 end the segment at byte 65, so the length written to bytes 48
  // to 51 overwrites only filler.
  out.resize(out.size() + 60, 0);
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  PutLength(out.data(), static_cast<uint32_t>(out.size()));
  return out;
}

Bytes Channel(const std::vector<Bytes>& frames, const std::string& status) {
  Bytes out;
  Append(out, status);
  for (const Bytes& f : frames) {
    Append(out, kPartHeader);
    Append(out, f);
    Append(out, "\r\n");
  }
  return out;
}

}  // namespace flexwatch::test
