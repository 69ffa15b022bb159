// The RTP/JPEG header rebuild: refused payloads, the header for computed and carried tables, the
// restart interval, and the quantisation tables' clamping.
#include "rtp_jpeg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Builds the eight-byte RTP/JPEG main header: a zero byte, the fragment offset as 24 bits with the
// high byte first, type, Q, then width and height in units of eight pixels, so 80 and 60 mean
// 640x480. The tail starts at offset 8, where a restart header or a table header is expected.
std::vector<uint8_t> Payload(uint8_t type, uint8_t q, uint8_t w8, uint8_t h8, std::vector<uint8_t> tail = {},
                             uint32_t fragmentOffset = 0) {
  std::vector<uint8_t> p = {0,
                            static_cast<uint8_t>(fragmentOffset >> 16),
                            static_cast<uint8_t>(fragmentOffset >> 8),
                            static_cast<uint8_t>(fragmentOffset),
                            type,
                            q,
                            w8,
                            h8};
  p.insert(p.end(), tail.begin(), tail.end());
  return p;
}

// The length field and the number of bytes really appended are set apart, so a case can announce
// 128 and carry 127. The table bytes count up from 1; with up to 128 of them none is 0xFF, so the
// marker searches cannot hit inside a carried table.
std::vector<uint8_t> TableHeader(uint8_t mbz, uint8_t precision, uint16_t length, size_t bytes) {
  std::vector<uint8_t> t = {mbz, precision, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  for (size_t i = 0; i < bytes; ++i) t.push_back(static_cast<uint8_t>(i + 1));
  return t;
}

// Offset of the first marker FF m in the header, or -1.
int FindMarker(const std::vector<uint8_t>& h, uint8_t m) {
  for (size_t i = 0; i + 1 < h.size(); ++i)
    if (h[i] == 0xFF && h[i + 1] == m) return static_cast<int>(i);
  return -1;
}

// Tests each pair of neighbouring bytes instead of walking the segments, so a matching pair inside
// segment data would count as well.
int CountMarker(const std::vector<uint8_t>& h, uint8_t m) {
  int n = 0;
  for (size_t i = 0; i + 1 < h.size(); ++i)
    if (h[i] == 0xFF && h[i + 1] == m) ++n;
  return n;
}

struct Case {
  const char* name;
  std::vector<uint8_t> payload;
  // Goes in through the length argument, and the same variable brings back the written count.
  unsigned room;
  bool ok;
  unsigned written;      // header bytes written
  unsigned headerLength;  // payload bytes of RTP/JPEG headers
};

TEST(RtpJpeg, HeadersFromPayloadHeaders) {
  const std::vector<uint8_t> q255Tables = TableHeader(0, 0, 128, 128);
  // The sizes build on 623 bytes for two tables without a restart interval. A restart segment adds
  // 6, giving 629; one table fewer saves a 69-byte segment (marker 2, length 2, id 1, values 64),
  // giving 554. The scan offset is 8, plus 4 for a restart or table header, plus the table bytes:
  // 8 + 4 + 128 = 140.
  const Case cases[] = {
      {"seven bytes", std::vector<uint8_t>(7, 0), 1024, false, 0, 0},
      {"computed tables 640x480", Payload(1, 75, 80, 60), 1024, true, 623, 8},
      {"continuation fragment", Payload(1, 75, 80, 60, {}, 1400), 1024, true, 0, 8},
      {"restart interval", Payload(65, 75, 80, 60, {0, 4, 0xFF, 0xFF}), 1024, true, 629, 12},
      {"restart header cut short", Payload(65, 75, 80, 60, {0, 4, 0xFF}), 1024, false, 0, 8},
      {"carried tables move the scan 132 bytes on", Payload(0, 255, 40, 30, q255Tables), 1024, true, 623, 140},
      {"one carried table", Payload(0, 255, 40, 30, TableHeader(0, 0, 64, 64)), 1024, true, 554, 76},
      {"table length zero uses computed tables", Payload(0, 255, 40, 30, TableHeader(0, 0, 0, 0)), 1024, true, 623, 12},
      {"table header cut short", Payload(0, 255, 40, 30, {0, 0, 0}), 1024, false, 0, 8},
      {"tables cut short", Payload(0, 255, 40, 30, TableHeader(0, 0, 128, 127)), 1024, false, 0, 8},
      {"odd table length", Payload(0, 255, 40, 30, TableHeader(0, 0, 65, 65)), 1024, false, 0, 8},
      {"oversized table length", Payload(0, 255, 40, 30, TableHeader(0, 0, 256, 256)), 1024, false, 0, 8},
      {"16-bit precision", Payload(0, 255, 40, 30, TableHeader(0, 1, 128, 128)), 1024, false, 0, 8},
      {"non-zero MBZ falls back to computed", Payload(0, 255, 40, 30, TableHeader(1, 0, 128, 128)), 1024, true, 623, 8},
      {"room one byte short", Payload(1, 75, 80, 60), 622, false, 0, 8},
      {"room exact", Payload(1, 75, 80, 60), 623, true, 623, 8},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(1024, 0xEE);
    // 99 is no expected result, so the check below also proves that a refused payload sets the
    // header length.
    unsigned length = c.room, header = 99;
    EXPECT_EQ(ParseRtpJpegHeader(c.payload.data(), c.payload.size(), out.data(), &length, &header), c.ok) << c.name;
    EXPECT_EQ(header, c.headerLength) << c.name;
    if (c.ok) {
      EXPECT_EQ(length, c.written) << c.name;
      // A continuation fragment succeeds with nothing written, and length - 14 would wrap below
      // zero.
      if (c.written) {
        // The bytes past the header are untouched: the length is what was written.
        EXPECT_EQ(out[length], 0xEE) << c.name;
        // A three-component SOS segment takes 14 bytes: marker 2, length 2, count 1, three pairs
        // of component and table ids, and 3 closing bytes.
        EXPECT_EQ(out[length - 14], 0xFF) << c.name;
        EXPECT_EQ(out[length - 13], 0xDA) << c.name;  // SOS ends the header
      }
    }
  }
}

TEST(RtpJpeg, HeaderSegmentsDescribeThePicture) {
  const std::vector<uint8_t> p = Payload(1, 75, 80, 60);
  std::vector<uint8_t> out(1024);
  unsigned length = 1024, header = 0;
  ASSERT_TRUE(ParseRtpJpegHeader(p.data(), p.size(), out.data(), &length, &header));
  // Cuts off the unused room, so that the marker searches see header bytes alone.
  out.resize(length);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xD8);
  EXPECT_EQ(std::memcmp(out.data() + 6, "JFIF", 5), 0);
  EXPECT_EQ(CountMarker(out, 0xDB), 2);
  // A DC and an AC Huffman table, each for luma and for chroma.
  EXPECT_EQ(CountMarker(out, 0xC4), 4);
  EXPECT_EQ(FindMarker(out, 0xDD), -1);
  const int sof = FindMarker(out, 0xC0);
  ASSERT_GT(sof, 0);
  // After the SOF marker come two length bytes and the precision, so height is at +5 and width at
  // +7. Components start at +10 with three bytes each: id, sampling, table.
  EXPECT_EQ(out[sof + 5] << 8 | out[sof + 6], 480);
  EXPECT_EQ(out[sof + 7] << 8 | out[sof + 8], 640);
  EXPECT_EQ(out[sof + 11], 0x22);  // type 1: 4:2:0
  EXPECT_EQ(out[sof + 14], 0x11);
  EXPECT_EQ(out[sof + 15], 1);     // chroma on table 1

  const std::vector<uint8_t> dri = Payload(64, 75, 0, 0, {0, 4, 0, 0});
  length = 1024;
  ASSERT_TRUE(ParseRtpJpegHeader(dri.data(), dri.size(), out.data(), &length, &header));
  out.resize(length);
  const int d = FindMarker(out, 0xDD);
  ASSERT_GT(d, 0);
  EXPECT_EQ(out[d + 4] << 8 | out[d + 5], 4);
  const int sof2 = FindMarker(out, 0xC0);
  EXPECT_EQ(out[sof2 + 5] << 8 | out[sof2 + 6], 2048);  // size byte 0 means 2048
  // Type 64 shares its sampling with type 0: luma is doubled across but not down, which is 4:2:2.
  EXPECT_EQ(out[sof2 + 11], 0x21);
}

TEST(RtpJpeg, CarriedTablesAreCopiedIntoTheHeader) {
  const std::vector<uint8_t> p = Payload(0, 255, 40, 30, TableHeader(0, 0, 128, 128));
  std::vector<uint8_t> out(1024);
  unsigned length = 1024, header = 0;
  ASSERT_TRUE(ParseRtpJpegHeader(p.data(), p.size(), out.data(), &length, &header));
  const int dqt = FindMarker(out, 0xDB);
  ASSERT_GT(dqt, 0);
  EXPECT_EQ(out[dqt + 4], 0);
  // The carried values start at payload offset 12, behind the 8-byte main header and the 4-byte
  // table header. In the output they follow the marker, the length and the id byte.
  EXPECT_EQ(std::memcmp(out.data() + dqt + 5, p.data() + 12, 64), 0);
  EXPECT_EQ(out[dqt + 69 + 4], 1);
  EXPECT_EQ(std::memcmp(out.data() + dqt + 69 + 5, p.data() + 12 + 64, 64), 0);
}

TEST(RtpJpeg, QuantTablesClampTheQualityFactor) {
  uint8_t a[128], b[128];
  const std::pair<int, int> same[] = {{0, 1}, {99, 100}, {99, 127}};
  for (auto [x, y] : same) {
    // Factors below 1 act as 1 and those above 99 as 99.
    MakeQuantTables(x, a);
    MakeQuantTables(y, b);
    EXPECT_EQ(std::memcmp(a, b, 128), 0) << x << " " << y;
  }
  MakeQuantTables(50, a);
  EXPECT_EQ(a[0], 16);  // scale 100 keeps the standard tables
  EXPECT_EQ(a[64], 17);
  MakeQuantTables(1, a);
  for (uint8_t v : a) EXPECT_GE(v, 1);
  // Factor 1 scales by 5000 / 1, so the first entry would be (16 * 5000 + 50) / 100 = 800, more
  // than a byte holds.
  EXPECT_EQ(a[0], 255);  // clamped
  MakeQuantTables(99, a);
  // The integer division gives 0 here, and the lower bound lifts it to 1.
  EXPECT_EQ(a[0], 1);  // (16 * 2 + 50) / 100
  EXPECT_EQ(JpegHeaderSize(128, 0), 623u);
  // The odd 129th byte adds no room: the result is 623 plus the 6-byte restart segment.
  EXPECT_EQ(JpegHeaderSize(129, 4), 629u);
}

}  // namespace
