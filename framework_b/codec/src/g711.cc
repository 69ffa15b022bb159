// G.711 conversions in the variants the cameras' talk-back and the host's decoders agree on.
#include "framework_b/g711.h"

#include <array>
#include <bit>

namespace {

// Segment of a magnitude whose segment 0 ends below 1 << (firstBits): 0 ... 7.
int Segment(unsigned magnitude, int firstBits) {
  // The bit width gives the segment. With firstBits 5, magnitudes 0 ... 31 give 0, 32 ... 63 give
  // 1 and 125 (7 bits) gives 2; a negative result means segment 0.
  int seg = std::bit_width(magnitude) - firstBits;
  return seg < 0 ? 0 : (seg > 7 ? 7 : seg);
}

// mu-law magnitude index (0 = smallest) to A-law magnitude index: G.711's conversion table.
constexpr std::array<uint8_t, 128> MakeUlawToAlaw() {
  std::array<uint8_t, 128> t{};
  for (int u = 0; u < 128; ++u) {
    int a;  // 1-based A-law level
    // Where the mu-law steps are finer, two of them share one level (0 and 1 both give 1); where
    // they are coarser, levels are skipped (32 gives 25, 33 gives 27).
    if (u < 16)
      a = u / 2 + 1;
    else if (u < 32)
      a = u - 7;
    else if (u < 37)
      a = 25 + (u - 32) * 2;
    else if (u < 48)
      a = u - 3;
    else if (u == 48)
      a = 46;
    else if (u < 64)
      a = u - 1;
    else if (u < 81)
      a = u;
    else
      a = u + 1;
    t[u] = static_cast<uint8_t>(a - 1);
  }
  return t;
}
constexpr auto kUlawToAlaw = MakeUlawToAlaw();

int16_t ReadLe16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
void WriteLe16(uint8_t* p, int16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF);
}

}  // namespace

uint8_t G711_LinearToAlaw(int sample) {
  int16_t s = static_cast<int16_t>(sample);
  uint8_t sign = s < 0 ? 0x00 : 0x80;
  unsigned magnitude = static_cast<unsigned>(s < 0 ? ~s : s) >> 3;  // upper 12 bits
  uint8_t code;
  if (magnitude >= 0x1000) {
    code = 0x7F;
  } else {
    int seg = Segment(magnitude, 5);
    // Segments 0 and 1 have the same step width, 16 in sample units, so both shift by 1. Sample
    // 1000 gives magnitude 125, segment 2 and step 15, thus 0xAF with the sign and 0xFA after the
    // XOR.
    unsigned step = seg < 2 ? (magnitude >> 1) & 0xF : (magnitude >> seg) & 0xF;
    code = static_cast<uint8_t>((seg << 4) | step);
  }
  return static_cast<uint8_t>((code | sign) ^ 0x55);
}

int16_t G711_AlawToLinear(uint8_t code) {
  unsigned a = code ^ 0x55;
  int t = static_cast<int>(a & 0xF) << 4;
  int seg = (a >> 4) & 7;
  // Segment 0 has no implied leading bit and adds just half a step. The others add 0x100 for that
  // bit and 8 for the half step: 0xFA gives (240 + 264) << 1 = 1008.
  if (seg == 0)
    t += 8;
  else
    t = (t + 0x108) << (seg - 1);
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

uint8_t G711_LinearToUlaw(int sample) {
  int16_t s = static_cast<int16_t>(sample);
  uint8_t sign = s < 0 ? 0x80 : 0x00;
  unsigned biased = static_cast<unsigned>(s < 0 ? -s - 1 : s) + 132;
  // Without the cap, samples from 32636 up would reach 32768 with the bias, and their step bits
  // would read 0 instead of 15.
  if (biased > 32512) biased = 32512;
  int seg = Segment(biased, 8);
  unsigned step = (biased >> (seg + 3)) & 0xF;
  return static_cast<uint8_t>((sign | (seg << 4) | step) ^ 0xFF);
}

int16_t G711_UlawToLinear(uint8_t code) {
  unsigned u = static_cast<uint8_t>(~code);
  int seg = (u >> 4) & 7;
  // The bias comes off after the shift, as the encoder added it before finding the segment: 0xCE
  // gives (8 + 132) << 3 = 1120, less 132 = 988.
  int t = ((static_cast<int>(u & 0xF) * 8 + 132) << seg) - 132;
  return static_cast<int16_t>((u & 0x80) ? -t : t);
}

uint8_t G711_AlawToUlaw(uint8_t code) {
  // Works on magnitude indexes and keeps the sign bit, which means positive in both laws. 0xFA has
  // index 47, which becomes 49, thus 0xCE.
  unsigned m = (code & 0x7F) ^ 0x55;
  unsigned v;
  if (m < 8)
    v = 2 * m + 1;
  else if (m < 24)
    v = m + 8;
  else if (m < 32)
    v = m / 2 + 20;
  else if (m < 45)
    v = m + 4;
  else if (m < 47)
    v = m + 3;
  else if (m < 63)
    v = m + 2;
  else if (m < 79)
    v = m + 1;
  else
    v = m;
  return static_cast<uint8_t>((code & 0x80) | (v ^ 0x7F));
}

uint8_t G711_UlawToAlaw(uint8_t code) {
  uint8_t level = kUlawToAlaw[(code & 0x7F) ^ 0x7F];
  return static_cast<uint8_t>((code & 0x80) ? (0xD5 ^ level) : (0x55 ^ level));
}

unsigned G711_EncodeAlawBuffer(uint8_t* out, const uint8_t* in, unsigned inBytes) {
  if (!out || !in) return 0;
  unsigned n = inBytes / 2;
  for (unsigned i = 0; i < n; ++i) out[i] = G711_LinearToAlaw(ReadLe16(in + 2 * i));
  return n;
}

unsigned G711_EncodeUlawBuffer(uint8_t* out, const uint8_t* in, unsigned inBytes) {
  if (!out || !in) return 0;
  unsigned n = inBytes / 2;
  for (unsigned i = 0; i < n; ++i) out[i] = G711_LinearToUlaw(ReadLe16(in + 2 * i));
  return n;
}

// Backwards, so that decoding in place (out == in) reads each code before its bytes are written.
unsigned G711_DecodeAlawBuffer(uint8_t* out, const uint8_t* in, unsigned codes) {
  if (!out || !in) return 0;
  for (unsigned i = codes; i-- > 0;) WriteLe16(out + 2 * i, G711_AlawToLinear(in[i]));
  return codes * 2;
}

unsigned G711_DecodeUlawBuffer(uint8_t* out, const uint8_t* in, unsigned codes) {
  if (!out || !in) return 0;
  // Runs from the last code down as well: in place, writing sample 0 first would overwrite code 1
  // before it is read.
  for (unsigned i = codes; i-- > 0;) WriteLe16(out + 2 * i, G711_UlawToLinear(in[i]));
  return codes * 2;
}

unsigned G711_AlawToUlawBuffer(uint8_t* out, const uint8_t* in, unsigned count) {
  if (!out || !in) return 0;
  for (unsigned i = 0; i < count; ++i) out[i] = G711_AlawToUlaw(in[i]);
  return count;
}

unsigned G711_UlawToAlawBuffer(uint8_t* out, const uint8_t* in, unsigned count) {
  if (!out || !in) return 0;
  for (unsigned i = 0; i < count; ++i) out[i] = G711_UlawToAlaw(in[i]);
  return count;
}
