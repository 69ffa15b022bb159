// Baseline JPEG encoder of the snapshots (see jpeg_encoder.h). Follows ITU-T T.81: the forward DCT
// of A.3.3 in floating point, the Huffman tables of Annex K, the code construction of Annex C.
#include "jpeg_encoder.h"

#include "file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <numbers>
#include <numeric>

namespace videorecv {
namespace {

// Stored in zigzag order, which is both the order the file's table segment needs and the order
// EncodeBlock divides in.
constexpr std::array<uint8_t, 64> kBaseLuminance = {
    16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,  26, 24, 22,  22,  24, 49,
    36, 37, 29, 40, 58, 51, 61, 60, 57, 51, 56, 55, 64, 72, 92, 78,  64, 68, 87,  69,  66, 57,
    80, 109, 81, 87, 95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};

// Also in zigzag order, where every entry from the sixteenth on is 99, so only the head is spelled
// out.
constexpr std::array<uint8_t, 64> kBaseChrominance = [] {
  std::array<uint8_t, 64> t{};
  const uint8_t head[15] = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99};
  for (size_t i = 0; i < 64; ++i) t[i] = i < 15 ? head[i] : 99;
  return t;
}();

// Maps a zigzag position to its place in a row-by-row block: position 2 gives 8, the first
// coefficient of the second row.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Entry i of a Bits table is the number of codes that are i + 1 bits long: here one of 2 bits,
// five of 3 bits, then one for each length from 4 to 9. The matching Values table lists the
// symbols in code order.
constexpr uint8_t kDcLumBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kDcChromBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kAcLumBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
// An AC symbol holds the count of zeros before a value in its high four bits and the value's bit
// count in the low four. 0x00 ends a block and 0xF0 stands for sixteen zeros.
constexpr uint8_t kAcLumValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};
constexpr uint8_t kAcChromBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kAcChromValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};

constexpr size_t SumBits(const uint8_t (&bits)[16]) {
  size_t n = 0;
  for (uint8_t b : bits) n += b;
  return n;
}
// The lengths must account for exactly as many codes as there are symbols; otherwise the decoder
// would misread where one table ends and the next begins.
static_assert(SumBits(kDcLumBits) == 12 && SumBits(kDcChromBits) == 12);
static_assert(SumBits(kAcLumBits) == 162 && SumBits(kAcChromBits) == 162);

// JPEG stores its 16-bit fields high byte first.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// The high four bits of classId tell DC (0) from AC (1), the low four are the table number that
// the scan header refers to.
void PutDht(std::vector<uint8_t>& out, uint8_t classId, const uint8_t (&bits)[16],
            const uint8_t* values, size_t count) {
  out.push_back(classId);
  out.insert(out.end(), bits, bits + 16);
  out.insert(out.end(), values, values + count);
}

// Number of bits of |v| (the size category).
int Category(int v) {
  // Both 5 and -5 give 3, and 0 gives 0.
  unsigned m = static_cast<unsigned>(v < 0 ? -v : v);
  int n = 0;
  while (m != 0) {
    ++n;
    m >>= 1;
  }
  return n;
}

// Entry x * 8 + u is the cosine for sample x and frequency u. The same table serves rows and
// columns; it is built on first use, and the language makes that initialization thread-safe.
const std::array<double, 64>& CosTable() {
  static const std::array<double, 64> table = [] {
    std::array<double, 64> t{};
    for (int x = 0; x < 8; ++x) {
      for (int u = 0; u < 8; ++u) t[x * 8 + u] = std::cos((2 * x + 1) * u * std::numbers::pi / 16);
    }
    return t;
  }();
  return table;
}

}  // namespace

// With q = 10, position 0 has luminance 16 and chrominance 17: luminance rises to 26 and falls
// back to 16, chrominance becomes 7. Position 1 has 11 and 18: luminance stays 11, chrominance
// becomes 28.
JpegQuantTables AdjustedQuantTables(int q) {
  std::array<int, 64> lum{};
  std::array<int, 64> chrom{};
  for (size_t i = 0; i < 64; ++i) {
    lum[i] = kBaseLuminance[i];
    chrom[i] = kBaseChrominance[i];
    if (lum[i] % 2 == 0) lum[i] += q;
    if (chrom[i] % 2 == 0) {
      chrom[i] += q;
    } else {
      chrom[i] -= q;
      lum[i] -= q;
    }
  }
  JpegQuantTables t{};
  for (size_t i = 0; i < 64; ++i) {
    // Clamping happens on the int, before narrowing; a sum of 256 would otherwise turn into 0, a
    // divisor of zero in EncodeBlock.
    t.luminance[i] = static_cast<uint8_t>(std::clamp(lum[i], 1, 255));
    t.chrominance[i] = static_cast<uint8_t>(std::clamp(chrom[i], 1, 255));
  }
  return t;
}

CJpegEncoder::HuffTable CJpegEncoder::BuildTable(const uint8_t* bits, const uint8_t* values,
                                                 size_t count) {
  // Annex C: code lengths in order, codes counting up and shifting left at each new length.
  HuffTable t;
  // For the DC luminance table, symbol 0 gets 00, symbols 1 to 5 get 010 to 110, and symbol 6 gets
  // 1110. Symbols that are not listed keep size 0.
  uint16_t code = 0;
  size_t k = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < bits[len - 1] && k < count; ++i, ++k) {
      t.code[values[k]] = code++;
      t.size[values[k]] = static_cast<uint8_t>(len);
    }
    code = static_cast<uint16_t>(code << 1);
  }
  return t;
}

// Appends the low count bits of bits, highest first; a count of 0 adds nothing. Up to seven bits
// wait in m_pending between calls, so codes run across byte borders and blocks.
void CJpegEncoder::PutBits(uint32_t bits, int count) {
  for (int i = count - 1; i >= 0; --i) {
    m_pending = (m_pending << 1) | ((bits >> i) & 1);
    if (++m_pendingBits == 8) {
      const uint8_t byte = static_cast<uint8_t>(m_pending);
      m_out.push_back(byte);
      // Inside the scan a 0xFF byte would read as the start of a marker, so a zero byte is stuffed
      // behind it.
      if (byte == 0xFF) m_out.push_back(0x00);
      m_pending = 0;
      m_pendingBits = 0;
    }
  }
}

// Fills the last byte with ones: a pending 101 becomes 10111111. Without this, up to seven bits of
// the last block would be lost.
void CJpegEncoder::Flush() {
  while (m_pendingBits != 0) PutBits(1, 1);
}

// Transforms, quantizes and writes one 8 x 8 block. plane points to its top left sample and stride
// leads to the next row. lastDc must belong to the same component as the block, since only the
// difference from that component's previous block is stored.
void CJpegEncoder::EncodeBlock(const int16_t* plane, size_t stride,
                               const std::array<uint8_t, 64>& quant, int& lastDc,
                               const HuffTable& dc, const HuffTable& ac) {
  const auto& cosines = CosTable();
  int natural[64];
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      double sum = 0;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          sum += plane[y * stride + x] * cosines[x * 8 + u] * cosines[y * 8 + v];
        }
      }
      // 0.7071 approximates one over the square root of 2. A block of only -128 sums to -8192,
      // which scales to -1023.98 and is cut to -1023; a divisor of 16 then gives -63, as both
      // steps round toward zero.
      const double cu = u == 0 ? 0.7071 : 1.0;
      const double cv = v == 0 ? 0.7071 : 1.0;
      natural[v * 8 + u] = static_cast<int>(0.25 * cu * cv * sum);
    }
  }
  int zz[64];
  // quant is already in zigzag order, so it is indexed by k, while the coefficient is fetched
  // through kZigzag.
  for (int k = 0; k < 64; ++k) zz[k] = natural[kZigzag[k]] / quant[k];

  const int diff = zz[0] - lastDc;
  lastDc = zz[0];
  const auto putValue = [this](int value, int size) {
    // Negative values are sent as value - 1 in their low bits: with size 3, 5 is written as 101
    // and -5 as 010. A leading 0 thus tells the decoder that the value is negative.
    const int bits = value < 0 ? value - 1 : value;
    PutBits(static_cast<uint32_t>(bits) & ((1u << size) - 1), size);
  };
  const int dcSize = Category(diff);
  PutBits(dc.code[dcSize], dc.size[dcSize]);
  // Size 0 already says that nothing changed, so no value bits follow.
  if (dcSize != 0) putValue(diff, dcSize);

  int run = 0;
  for (int k = 1; k < 64; ++k) {
    if (zz[k] == 0) {
      ++run;
      continue;
    }
    // A symbol has room for a run of 15 at most. Eighteen zeros before a 3 become one 0xF0 and
    // then symbol 0x22 with bits 11. This is done only once a nonzero value turns up, so trailing
    // zeros cost a single end code.
    while (run >= 16) {
      PutBits(ac.code[0xF0], ac.size[0xF0]);
      run -= 16;
    }
    const int size = Category(zz[k]);
    const int symbol = (run << 4) | size;
    PutBits(ac.code[symbol], ac.size[symbol]);
    putValue(zz[k], size);
    run = 0;
  }
  // A block whose last coefficient is nonzero gets no end code, because the decoder has then
  // counted all 64.
  if (run != 0) PutBits(ac.code[0x00], ac.size[0x00]);
}

std::vector<uint8_t> CJpegEncoder::EncodeToBytes(uint32_t width, uint32_t height,
                                                 std::span<const uint8_t> pixels, int q) {
  // Resetting here lets one encoder be used for picture after picture.
  m_out.clear();
  m_pending = 0;
  m_pendingBits = 0;
  if (width == 0 || height == 0 || width > 65535 || height > 65535) return {};
  // Five pixels take 15 bytes, hence rows of 16; the planes are widened to 8 samples, one full
  // block.
  const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
  if (pixels.size() < rowBytes * height) return {};
  const size_t padW = (static_cast<size_t>(width) + 7) / 8 * 8;
  const size_t padH = (static_cast<size_t>(height) + 7) / 8 * 8;

  const JpegQuantTables quant = AdjustedQuantTables(q);
  m_out.insert(m_out.end(), {0xFF, 0xD8});
  for (uint8_t id = 0; id < 2; ++id) {
    m_out.insert(m_out.end(), {0xFF, 0xDB});
    // Segment lengths include their own two bytes: 2 + 1 for the table number + 64 entries.
    Put16(m_out, 67);
    m_out.push_back(id);
    const auto& table = id == 0 ? quant.luminance : quant.chrominance;
    m_out.insert(m_out.end(), table.begin(), table.end());
  }
  m_out.insert(m_out.end(), {0xFF, 0xC4});
  // Four tables in one segment: 2 + 2 * (1 + 16 + 12) + 2 * (1 + 16 + 162) = 418.
  Put16(m_out, 418);
  PutDht(m_out, 0x00, kDcLumBits, kDcValues, 12);
  PutDht(m_out, 0x10, kAcLumBits, kAcLumValues, 162);
  PutDht(m_out, 0x01, kDcChromBits, kDcValues, 12);
  PutDht(m_out, 0x11, kAcChromBits, kAcChromValues, 162);
  m_out.insert(m_out.end(), {0xFF, 0xC0});
  Put16(m_out, 17);
  m_out.push_back(8);
  Put16(m_out, height);
  Put16(m_out, width);
  // For each component: number, sampling 1 x 1, quantization table. The first uses table 0, the
  // other two share table 1.
  m_out.insert(m_out.end(), {3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1});
  m_out.insert(m_out.end(), {0xFF, 0xDA});
  Put16(m_out, 12);
  // Each component is paired with its DC and AC tables; the scan then covers coefficients 0 to 63
  // in one pass.
  m_out.insert(m_out.end(), {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});

  // Level-shifted planes, top row first; the padding stays black (Y 0, Cb and Cr 128).
  std::vector<int16_t> planes[3];
  for (int c = 0; c < 3; ++c) planes[c].assign(padW * padH, c == 0 ? -128 : 0);
  for (size_t row = 0; row < height; ++row) {
    // The source starts with the bottom row, so output row 0 is read from the last one.
    const uint8_t* src = pixels.data() + (height - 1 - row) * rowBytes;
    for (size_t col = 0; col < width; ++col) {
      const double b = src[col * 3];
      const double g = src[col * 3 + 1];
      const double r = src[col * 3 + 2];
      const auto level = [](double v) {
        // Pure blue gives 0.5 * 255 + 128 = 255.5 for Cb, so the upper limit is really reached;
        // after the shift the sample is 127.
        return static_cast<int16_t>(static_cast<int>(std::clamp(v, 0.0, 255.0)) - 128);
      };
      const size_t at = row * padW + col;
      planes[0][at] = level(0.299 * r + 0.587 * g + 0.114 * b);
      planes[1][at] = level(-0.1687 * r - 0.3313 * g + 0.5 * b + 128);
      planes[2][at] = level(0.5 * r - 0.4187 * g - 0.0813 * b + 128);
    }
  }

  const HuffTable dcLum = BuildTable(kDcLumBits, kDcValues, 12);
  const HuffTable acLum = BuildTable(kAcLumBits, kAcLumValues, 162);
  const HuffTable dcChrom = BuildTable(kDcChromBits, kDcValues, 12);
  const HuffTable acChrom = BuildTable(kAcChromBits, kAcChromValues, 162);
  int lastDc[3] = {0, 0, 0};
  for (size_t by = 0; by < padH; by += 8) {
    for (size_t bx = 0; bx < padW; bx += 8) {
      const size_t at = by * padW + bx;
      // Without subsampling a scan unit is one block of each component, in the order the scan
      // header names them.
      EncodeBlock(&planes[0][at], padW, quant.luminance, lastDc[0], dcLum, acLum);
      EncodeBlock(&planes[1][at], padW, quant.chrominance, lastDc[1], dcChrom, acChrom);
      EncodeBlock(&planes[2][at], padW, quant.chrominance, lastDc[2], dcChrom, acChrom);
    }
  }
  Flush();
  m_out.insert(m_out.end(), {0xFF, 0xD9});
  // m_out is a member, so a plain return would copy it; the next call clears whatever the move
  // leaves.
  return std::move(m_out);
}

bool CJpegEncoder::Encode(const std::string& path, uint32_t width, uint32_t height,
                          std::span<const uint8_t> pixels, int q) {
  // Encoding comes before opening, so a refused picture leaves an existing file untouched.
  const std::vector<uint8_t> bytes = EncodeToBytes(width, height, pixels, q);
  if (bytes.empty()) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes.data(), bytes.size());
  // close stands first so that the descriptor is released even after a failed write, and its own
  // error also makes the result false.
  return ::close(fd) == 0 && written;
}

}  // namespace videorecv
