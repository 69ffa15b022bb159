/*
 * Rebuilds the JPEG headers that an RTP/JPEG stream leaves out, so that a frame's scan data can be
 * appended behind them and decoded. ParseRtpJpegHeader reads the payload header and, for a frame's
 * first fragment only, takes the quantisation tables from the packet or has MakeQuantTables
 * compute them from q. It checks the room with JpegHeaderSize and lets MakeJpegHeaders write the
 * segments. MakeJpegHeaders gets no buffer size, so a segment added there must be added to
 * JpegHeaderSize too. Nothing is kept between calls.
 */
#include "rtp_jpeg.h"

#include <algorithm>
#include <cstring>

namespace {

// ITU-T T.81 Annex K.1 tables in zig-zag order, as RFC 2435 Appendix A lists them.
constexpr uint8_t kLumaQuant[64] = {
    16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,  26, 24, 22, 22,  24, 49,
    35, 37, 29, 40, 58, 51, 61, 60, 57, 51, 56, 55, 64, 72, 92, 78,  64, 68, 87, 69,  55, 56,
    80, 109, 81, 87, 95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
// Chroma entries follow the luma ones in a computed table block, at index 64 onwards.
constexpr uint8_t kChromaQuant[64] = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Annex K.3 Huffman tables: 16 code-length counts, then the symbols.
constexpr uint8_t kLumDcCodeLens[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kLumDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kLumAcCodeLens[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t kLumAcSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kChmDcCodeLens[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kChmDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kChmAcCodeLens[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kChmAcSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// JPEG stores 16-bit values high byte first. Like the other Put functions, this returns the
// position after what it wrote.
uint8_t* Put16(uint8_t* p, unsigned v) {
  *p++ = static_cast<uint8_t>(v >> 8);
  *p++ = static_cast<uint8_t>(v);
  return p;
}

// The high half of tableClassId is 0 for DC and 1 for AC, the low half the table number the scan
// header refers to.
uint8_t* PutHuffman(uint8_t* p, const uint8_t* lens, const uint8_t* symbols, unsigned count, uint8_t tableClassId) {
  *p++ = 0xFF;
  *p++ = 0xC4;
  // The segment length counts its own two bytes, the class byte and the 16 code-length counts, but
  // not the marker: 162 symbols give 181.
  p = Put16(p, 3 + 16 + count);
  *p++ = tableClassId;
  std::memcpy(p, lens, 16);
  p += 16;
  std::memcpy(p, symbols, count);
  return p + count;
}

uint8_t* PutQuant(uint8_t* p, const uint8_t* table, unsigned bytes, uint8_t id) {
  *p++ = 0xFF;
  *p++ = 0xDB;
  // Two length bytes and the id byte come on top of the table, so 64 entries give 67. An id below
  // 16 also declares 8-bit entries.
  p = Put16(p, bytes + 3);
  *p++ = id;
  std::memcpy(p, table, bytes);
  return p + bytes;
}

unsigned Read16(const uint8_t* p) { return unsigned{p[0]} << 8 | p[1]; }

}  // namespace

unsigned JpegHeaderSize(unsigned tableBytes, unsigned restartInterval) {
  // 495 is the fixed part with two quantisation tables, and a restart interval adds a 6-byte
  // segment. One table of 64 bytes needs 5 bytes less than this: 559 is asked for and 554 written,
  // so the result is an upper bound.
  return 495 + (tableBytes & ~1u) + (restartInterval ? 6 : 0);
}

void MakeQuantTables(int q, uint8_t out[128]) {
  const int factor = std::clamp(q, 1, 99);
  // q 50 gives scale 100 and leaves the base tables as they are; q 75 gives 50, turning the first
  // luma entry 16 into (800 + 50) / 100 = 8. Values outside 1 to 99 count as the nearest limit.
  const int scale = q < 50 ? 5000 / factor : 200 - factor * 2;
  for (int i = 0; i < 128; ++i) {
    const int entry = i < 64 ? kLumaQuant[i] : kChromaQuant[i - 64];
    // At least 1, because a decoder multiplies by the entry, and at most 255 to fit a byte: at q
    // 10 the scale is 500, and 99 would become 495.
    out[i] = static_cast<uint8_t>(std::clamp((entry * scale + 50) / 100, 1, 255));
  }
}

uint8_t* MakeJpegHeaders(uint8_t* p, int typeBit, int width, int height, const uint8_t* tables, unsigned tableBytes,
                         unsigned restartInterval) {
  *p++ = 0xFF;
  *p++ = 0xD8;
  static constexpr uint8_t kApp0[] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  std::memcpy(p, kApp0, sizeof kApp0);
  p += sizeof kApp0;
  // Written only for a nonzero interval, matching the 6 bytes that JpegHeaderSize adds.
  if (restartInterval) {
    *p++ = 0xFF;
    *p++ = 0xDD;
    p = Put16(p, 4);
    p = Put16(p, restartInterval);
  }
  const bool twoTables = tableBytes > 64;
  if (twoTables) {
    const unsigned first = tableBytes / 2;
    p = PutQuant(p, tables, first, 0);
    p = PutQuant(p, tables + first, tableBytes - first, 1);
  } else {
    p = PutQuant(p, tables, tableBytes, 0);
  }
  *p++ = 0xFF;
  *p++ = 0xC0;
  p = Put16(p, 17);
  *p++ = 8;
  p = Put16(p, static_cast<unsigned>(height));
  p = Put16(p, static_cast<unsigned>(width));
  *p++ = 3;
  // With a single table no table 1 is written, so the chroma components must refer to table 0.
  const uint8_t chromaTable = twoTables ? 1 : 0;
  // Three bytes per component: id, sampling factors, quantisation table. 0x22 gives luma twice the
  // chroma resolution both ways (4:2:0), 0x21 only horizontally (4:2:2).
  const uint8_t components[9] = {1, static_cast<uint8_t>(typeBit ? 0x22 : 0x21), 0, 2, 0x11, chromaTable,
                                 3, 0x11, chromaTable};
  std::memcpy(p, components, sizeof components);
  p += sizeof components;
  p = PutHuffman(p, kLumDcCodeLens, kLumDcSymbols, sizeof kLumDcSymbols, 0x00);
  p = PutHuffman(p, kLumAcCodeLens, kLumAcSymbols, sizeof kLumAcSymbols, 0x10);
  p = PutHuffman(p, kChmDcCodeLens, kChmDcSymbols, sizeof kChmDcSymbols, 0x01);
  p = PutHuffman(p, kChmAcCodeLens, kChmAcSymbols, sizeof kChmAcSymbols, 0x11);
  // The component ids must match the frame header, and the table numbers those written above: luma
  // uses Huffman tables 0, both chroma components tables 1. The scan data follows directly after
  // these bytes.
  static constexpr uint8_t kSos[] = {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
  std::memcpy(p, kSos, sizeof kSos);
  return p + sizeof kSos;
}

bool ParseRtpJpegHeader(const uint8_t* payload, size_t length, uint8_t* out, unsigned* outLength,
                        unsigned* headerLength) {
  // outLength comes in as the room in out and goes out as the bytes written. On false,
  // headerLength may already hold a partial value, so neither result is to be used.
  if (!outLength || !headerLength) return false;
  *headerLength = 0;
  if (!payload || length < 8) return false;
  *headerLength = 8;
  const unsigned fragmentOffset = unsigned{payload[1]} << 16 | Read16(payload + 2);
  const unsigned type = payload[4];
  const int q = payload[5];
  // Sizes are sent in units of 8 pixels: 80 by 60 means 640 by 480. A zero is taken as 2048.
  const int width = payload[6] ? payload[6] * 8 : 2048;
  const int height = payload[7] ? payload[7] * 8 : 2048;
  unsigned restartInterval = 0;
  // Types from 64 up carry 4 more bytes, of which only the interval in the first two is used. Bit
  // 0 still selects the sampling.
  if (type >= 64) {
    if (length < 12) return false;
    restartInterval = Read16(payload + 8);
    *headerLength = 12;
  }
  // Later fragments only continue the scan data. They return before q is looked at, since the
  // table header comes with the first fragment only, and out may be null for them.
  if (fragmentOffset != 0) {
    *outLength = 0;
    return true;
  }
  uint8_t computed[128];
  const uint8_t* tables = computed;
  unsigned tableBytes = 128;
  if (q < 128) {
    MakeQuantTables(q, computed);
  } else {
    if (length < *headerLength + 4u) return false;
    const uint8_t* th = payload + *headerLength;
    // A nonzero first byte is read as no table header being present: headerLength stays where it
    // is, so these bytes count as scan data.
    if (th[0] != 0) {
      MakeQuantTables(q, computed);
    } else {
      const unsigned tableLength = Read16(th + 2);
      // Checked before the tables are used, since they are read in place from the payload. With an
      // 8-byte header and 128 table bytes the packet needs 140, and headerLength becomes 140 too.
      if (length < *headerLength + 4u + tableLength) return false;
      // Only 8-bit tables for the two components fit a baseline header: one or two 64-byte tables.
      if (tableLength != 0 && ((tableLength != 64 && tableLength != 128) || th[1] != 0)) return false;
      *headerLength += 4 + tableLength;
      if (tableLength != 0) {
        tables = th + 4;
        tableBytes = tableLength;
      } else {
        // A table length of 0 means the packet brings no tables, though its 4-byte table header is
        // still skipped.
        MakeQuantTables(q, computed);
      }
    }
  }
  const unsigned size = JpegHeaderSize(tableBytes, restartInterval);
  if (!out || *outLength < size) return false;
  const uint8_t* end = MakeJpegHeaders(out, static_cast<int>(type & 1), width, height, tables, tableBytes, restartInterval);
  // The bytes actually written, which the caller appends the scan data behind.
  *outLength = static_cast<unsigned>(end - out);
  return true;
}
