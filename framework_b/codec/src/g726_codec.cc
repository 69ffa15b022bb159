// G.726 ADPCM in the Recommendation's functional blocks and fixed-point formats.
#include "framework_b/g726_codec.h"

#include <bit>
#include <cstdlib>

#include "framework_b/g711.h"

namespace {

// One row per rate. The per-code arrays hold 2^rate entries and mirror around their middle, since
// a code and its complement differ only in sign; levels counts the thresholds for one sign,
// 2^(rate - 1) - 1.
struct RateTables {
  int levels;              // decision levels of the quantizer
  const int* decision;     // QUAN: DLN thresholds, ascending
  const int* reconstruct;  // RECONST: DQLN per code
  const int* scale;        // FUNCTW: WI per code, times 32
  const int* speed;        // FUNCTF: FI per code, times 512
};

constexpr int kDecision16[] = {261};
constexpr int kReconstruct16[] = {116, 365, 365, 116};
constexpr int kScale16[] = {-704, 14048, 14048, -704};
constexpr int kSpeed16[] = {0x000, 0xE00, 0xE00, 0x000};

constexpr int kDecision24[] = {8, 218, 331};
// Log values with 128 to a doubling. -2048 marks the zero level: it stays negative after the scale
// factor is added, so the difference comes out as 0. The 16 kbit/s table has no such entry.
constexpr int kReconstruct24[] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
constexpr int kScale24[] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
constexpr int kSpeed24[] = {0x000, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0x000};

constexpr int kDecision32[] = {-124, 80, 178, 246, 300, 349, 400};
constexpr int kReconstruct32[] = {-2048, 4,   135, 213, 273, 323, 373, 425,
                                  425,   373, 323, 273, 213, 135, 4,   -2048};
constexpr int kScale32[] = {-384,  576,   1312, 2048, 3584, 6336, 11360, 35904,
                            35904, 11360, 6336, 3584, 2048, 1312, 576,   -384};
constexpr int kSpeed32[] = {0,     0,     0,     0x200, 0x200, 0x200, 0x600, 0xE00,
                            0xE00, 0x600, 0x200, 0x200, 0x200, 0,     0,     0};

constexpr int kDecision40[] = {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553};
constexpr int kReconstruct40[] = {-2048, -66, 28,  104, 169, 224, 274, 318, 358, 395,  429,
                                  459,   488, 514, 539, 566, 566, 539, 514, 488, 459,  429,
                                  395,   358, 318, 274, 224, 169, 104, 28,  -66, -2048};
constexpr int kScale40[] = {448,  448,   768,   1248,  1280,  1312,  1856,  3200,  4512,  5728, 7008,
                            8960, 11456, 14080, 16928, 22272, 22272, 16928, 14080, 11456, 8960, 7008,
                            5728, 4512,  3200,  1856,  1312,  1280,  1248,  768,   448,   448};
constexpr int kSpeed40[] = {0,     0,     0,     0,     0,     0x200, 0x200, 0x200, 0x200, 0x200, 0x400,
                            0x600, 0x800, 0xA00, 0xC00, 0xC00, 0xC00, 0xC00, 0xA00, 0x800, 0x600, 0x400,
                            0x200, 0x200, 0x200, 0x200, 0x200, 0,     0,     0,     0,     0};

constexpr RateTables kTables[4] = {
    {1, kDecision16, kReconstruct16, kScale16, kSpeed16},
    {3, kDecision24, kReconstruct24, kScale24, kSpeed24},
    {7, kDecision32, kReconstruct32, kScale32, kSpeed32},
    {15, kDecision40, kReconstruct40, kScale40, kSpeed40},
};

int Wrap16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

// Magnitude to the 11-bit floating format (FLOATA, FLOATB).
int ToFloat(bool negative, int magnitude) {
  // The mantissa is scaled to 32 ... 63: 100 has 7 bits, so the exponent is 7, the mantissa 6400
  // >> 7 = 50 and the result 498. Zero becomes 32, with exponent 0.
  int exp = std::bit_width(static_cast<unsigned>(magnitude));
  int mant = magnitude == 0 ? 32 : (magnitude << 6) >> exp;
  return (negative ? 0x400 : 0) + (exp << 6) + mant;
}

// FMULT: a 16-bit coefficient times a value in the floating format.
int Fmult(int an, int srn) {
  // Exponents are added and short mantissas multiplied, so the product is approximate. 16384, a
  // coefficient of 1, times 498, the float of 100, has exponent 20 and mantissa (50 * 32 + 48) >>
  // 4 = 103, which gives 206. That is about twice the product; Predict halves the sums.
  bool ans = an < 0;
  int anmag = ans ? ((-(an >> 2)) & 8191) : (an >> 2);
  int anexp = std::bit_width(static_cast<unsigned>(anmag));
  int anmant = anmag == 0 ? 32 : (anmag << 6) >> anexp;
  bool srns = (srn >> 10) & 1;
  int srnexp = (srn >> 6) & 15;
  int srnmant = srn & 63;
  int wanexp = srnexp + anexp;
  int wanmant = (srnmant * anmant + 48) >> 4;
  int wanmag = wanexp <= 26 ? (wanmant << 7) >> (26 - wanexp) : ((wanmant << 7) << (wanexp - 26)) & 32767;
  return (srns != ans) ? -wanmag : wanmag;
}

// Moves a G.711 code one step down or up the linear scale (SYNC). mu-law steps over its negative
// zero, A-law has none.
int StepCode(int sp, bool alaw, bool down) {
  bool positive = sp & 0x80;
  int idx = alaw ? ((sp ^ 0x55) & 0x7F) : ((~sp) & 0x7F);
  int zeroCross = alaw ? 0 : 1;
  if (positive == !down) {  // away from zero
    if (idx < 127) ++idx;
  } else if (idx > 0) {
    --idx;
  } else {
    // Crossing zero lands on index 1 in mu-law, because both its zeros decode to 0, and on index 0
    // in A-law, whose smallest codes decode to 8 and -8. So mu-law 0xFF goes down to 0x7E, A-law
    // 0xD5 to 0x55.
    positive = !positive;
    idx = zeroCross;
  }
  int code = (positive ? 0x80 : 0) | idx;
  return alaw ? (code ^ 0x55) : (code ^ 0x7F);
}

}  // namespace

// 32 is zero in the floating format. YL starts at 64 times YU (544 * 64 = 34816), so the slow and
// fast scale factors agree at their lower limit.
void CG726Codec::Reset() {
  A1 = A2 = 0;
  AP = 0;
  for (auto& b : B) b = 0;
  DML = DMS = 0;
  for (auto& dq : DQ) dq = 32;
  PK1 = PK2 = 0;
  SR1 = SR2 = 32;
  TD = 0;
  YL = 34816;
  YU = 544;
}

bool CG726Codec::SetLaw(int law) {
  if (law < 0 || law > 2) return false;
  law_ = law;
  return true;
}

bool CG726Codec::SetRate(int bits) {
  if (bits < 2 || bits > 5) return false;
  rate_ = bits;
  return true;
}

// LOG, SUBTB and QUAN.
int CG726Codec::Quantize(int d, int y) const {
  const RateTables& t = kTables[rate_ - 2];
  int dqm = std::abs(d) & 32767;
  int exp = std::bit_width(static_cast<unsigned>(dqm)) - 1;
  if (exp < 0) exp = 0;
  // A base-2 logarithm with 7 fractional bits, so dividing by the scale factor becomes a
  // subtraction. At 32 kbit/s with y = 544, d = 5 gives dl = 288 and dln = 152, which passes two
  // thresholds: code 2, or 13 for -5.
  int dl = (exp << 7) + (((dqm << 7) >> exp) & 127);
  int dln = dl - (y >> 2);
  int i = 0;
  while (i < t.levels && dln >= t.decision[i]) ++i;
  int states = 1 << rate_;
  if (d < 0) return states - 1 - i;
  // Above 16 kbit/s the quantizer has a zero level, whose code is all ones for either sign.
  if (i == 0 && rate_ != 2) return states - 1;
  return i;
}

// Inverse quantizer, reconstruction and every adaptation; returns SR.
int CG726Codec::Step(int code, int y, int se, int sez) {
  // Encoder and decoder both run this on the same code, with the estimates Predict made before it,
  // so their states stay alike without extra data in the stream.
  const RateTables& t = kTables[rate_ - 2];
  bool dqs = (code >> (rate_ - 1)) & 1;
  // RECONST, ADDA, ANTILOG
  int dql = t.reconstruct[code] + (y >> 2);
  int dqmag = 0;
  // Back from the logarithm; a negative dql gives a difference of 0. At 32 kbit/s, code 2 with y =
  // 544 gives 135 + 136 = 271, exponent 2, and 18304 >> 12 = 4 for the 5 that went in.
  if (dql >= 0) {
    int dex = (dql >> 7) & 15;
    int dqt = 128 + (dql & 127);
    dqmag = (dqt << 7) >> (14 - dex);
  }
  int dq = dqs ? -dqmag : dqmag;
  int sr = Wrap16(se + dq);      // ADDB
  int dqsez = Wrap16(dq + sez);  // ADDC
  int pk0 = dqsez < 0;
  bool sigpk = dqsez == 0;

  // TRANS with the previous step's tone flag and slow scale factor.
  int ylint = YL >> 15;
  int ylfrac = (YL >> 10) & 31;
  int thr = ylint > 9 ? 31 << 10 : (32 + ylfrac) << ylint;
  int dqthr = (thr + (thr >> 1)) >> 1;
  bool tr = TD && dqmag > dqthr;

  // FUNCTW, FILTD, LIMB, FILTE
  int yu = y + ((t.scale[code] - y) >> 5);
  if (yu < 544)
    yu = 544;
  else if (yu > 5120)
    yu = 5120;
  // YL is kept times 64 and moves 1/64 of the way to yu: at 34816 with yu = 544 it stays put.
  YL = YL + yu + ((-YL) >> 6);
  YU = yu;

  // UPA2, LIMC, UPA1, LIMD, UPB, TRIGB
  int pks1 = pk0 ^ PK1;
  int pks2 = pk0 ^ PK2;
  int a2 = A2 - (A2 >> 7);
  if (!sigpk) {
    int fa1 = A1 > 8191 ? 8191 : (A1 < -8191 ? -8191 : A1);
    int fa = pks1 ? fa1 : -fa1;
    a2 += ((fa << 2) + (pks2 ? -16384 : 16384)) >> 7;
  }
  if (a2 > 12288)
    a2 = 12288;
  else if (a2 < -12288)
    a2 = -12288;
  int a1 = A1 - (A1 >> 8);
  if (!sigpk) a1 += pks1 ? -192 : 192;
  // The limit on a1 comes from the a2 already limited above, which keeps the two-pole predictor
  // stable; with a2 = 12288, a1 stays within 3072 of 0.
  int a1ul = 15360 - a2;
  if (a1 > a1ul)
    a1 = a1ul;
  else if (a1 < -a1ul)
    a1 = -a1ul;
  int leak = rate_ == 5 ? 9 : 8;
  // A coefficient goes up by 128 when the new difference has the sign of the one n + 1 steps back,
  // and down when not. DQ must still hold the old differences here, so its shift comes later.
  for (int n = 0; n < 6; ++n) {
    int b = B[n] - (B[n] >> leak);
    if (dqmag != 0) b += (dqs == static_cast<bool>((DQ[n] >> 10) & 1)) ? 128 : -128;
    B[n] = Wrap16(b);
  }
  bool tdp = a2 < -11776;  // TONE
  // A jump after a tone clears the predictor, whose coefficients fit the tone and not what
  // follows.
  if (tr) {
    A1 = A2 = 0;
    for (auto& b : B) b = 0;
  } else {
    A1 = a1;
    A2 = a2;
  }

  // Delays and floating conversions.
  for (int n = 5; n > 0; --n) DQ[n] = DQ[n - 1];
  DQ[0] = ToFloat(dqs, dqmag);
  SR2 = SR1;
  SR1 = ToFloat(sr < 0, sr < 0 ? (-sr) & 32767 : sr);
  PK2 = PK1;
  PK1 = pk0;
  TD = tr ? 0 : tdp;

  // FUNCTF, FILTA, FILTB, SUBTC, FILTC, TRIGA
  int fi = t.speed[code];
  DMS += (fi - DMS) >> 5;
  DML += ((fi << 2) - DML) >> 7;
  // AP heads for 512 while the signal is quiet, tonal or changing in level, and for 0 when it is
  // steady. From 256 up, Predict uses the fast scale factor alone; a transition sets that at once.
  bool ax = y < 1536 || TD || std::abs((DMS << 2) - DML) >= (DML >> 3);
  AP += ((ax ? 512 : 0) - AP) >> 4;
  if (tr) AP = 256;
  return sr;
}

// MIX with LIMA: the scale factor; FMULT and ACCUM: the signal estimates of the current state.
void CG726Codec::Predict(int& y, int& se, int& sez) const {
  int al = AP > 256 ? 64 : AP >> 2;
  int dif = YU - (YL >> 6);
  // The fast factor gets al parts of 64: with YU = 1000, YL >> 6 = 600 and al = 32, y is 800. The
  // negative case works on the magnitude so that it also rounds toward zero.
  int prod = dif >= 0 ? (dif * al) >> 6 : -((-dif * al) >> 6);
  y = ((YL >> 6) + prod) & 8191;
  int sezi = 0;
  for (int n = 0; n < 6; ++n) sezi += Fmult(B[n], DQ[n]);
  sezi = Wrap16(sezi);
  int sei = Wrap16(sezi + Fmult(A1, SR1) + Fmult(A2, SR2));
  sez = sezi >> 1;
  se = sei >> 1;
}

int CG726Codec::EncodeSample(int sample) {
  int y, se, sez;
  Predict(y, se, sez);
  int sl;
  if (law_ == 2)
    sl = static_cast<int16_t>(sample) >> 2;
  else if (law_ == 1)
    sl = G711_AlawToLinear(static_cast<uint8_t>(sample)) >> 2;
  else
    sl = G711_UlawToLinear(static_cast<uint8_t>(sample)) >> 2;
  int code = Quantize(sl - se, y);
  Step(code, y, se, sez);
  return code;
}

// Re-quantizes the G.711 output and moves it one step when that would not give the code back, so
// that tandem ADPCM - G.711 - ADPCM links do not drift.
int CG726Codec::Sync(int sp, int se, int y, int code) const {
  bool alaw = law_ == 1;
  int slx =
      (alaw ? G711_AlawToLinear(static_cast<uint8_t>(sp)) : G711_UlawToLinear(static_cast<uint8_t>(sp))) >> 2;
  int id = Quantize(slx - se, y);
  if (id == code) return sp;
  int sign = 1 << (rate_ - 1);
  // Flipping the sign bit orders the codes from most negative to most positive: at 4 bits 8
  // becomes 0, 15 becomes 7 and 7 becomes 15. A higher id means the output is too high, so it
  // steps down.
  return StepCode(sp, alaw, (id ^ sign) > (code ^ sign));
}

int CG726Codec::DecodeSample(int code) {
  code &= (1 << rate_) - 1;
  int y, se, sez;
  Predict(y, se, sez);
  int sr = Step(code, y, se, sez);
  if (sr > 8191)
    sr = 8191;
  else if (sr < -8192)
    sr = -8192;
  if (law_ == 2) return sr * 4;
  int sp = law_ == 1 ? G711_LinearToAlaw(sr * 4) : G711_LinearToUlaw((sr < 0 ? sr - 1 : sr) * 4);
  return Sync(sp, se, y, code);
}

unsigned CG726Codec::Encode(unsigned char* out, int bitOffset, const unsigned char* in, unsigned inBytes) {
  if (!out || !in || bitOffset < 0) return 0;
  unsigned char* byte = out + bitOffset / 8;
  int pos = bitOffset % 8;
  unsigned samples = law_ == 2 ? inBytes / 2 : inBytes;
  unsigned mask = (1u << rate_) - 1;
  for (unsigned i = 0; i < samples; ++i) {
    int sample = law_ == 2 ? static_cast<int16_t>(in[2 * i] | (in[2 * i + 1] << 8)) : in[i];
    unsigned code = static_cast<unsigned>(EncodeSample(sample));
    *byte = static_cast<unsigned char>((*byte & ~(mask << pos)) | (code << pos));
    pos += rate_;
    if (pos >= 8) {
      ++byte;
      pos -= 8;
      // The code's high bits go to the next byte, which is overwritten whole. At 3 bits from
      // position 6, two bits fit, pos becomes 1 and code >> 2 lands in bit 0. With pos 0 the next
      // byte is left alone, as it may lie past the end of out.
      if (pos > 0) *byte = static_cast<unsigned char>(code >> (rate_ - pos));
    }
  }
  return samples * static_cast<unsigned>(rate_);
}

unsigned CG726Codec::Decode(unsigned char* out, const unsigned char* in, int bitOffset, unsigned bits) {
  if (!out || !in || bitOffset < 0) return 0;
  const unsigned char* byte = in + bitOffset / 8;
  int pos = bitOffset % 8;
  unsigned mask = (1u << rate_) - 1;
  unsigned written = 0;
  for (unsigned left = bits; left >= static_cast<unsigned>(rate_); left -= rate_) {
    unsigned v = static_cast<unsigned>(byte[0]) >> pos;
    // The second byte is read only when the code reaches into it, so the last code does not read
    // past its own bytes.
    if (pos + rate_ > 8) v |= static_cast<unsigned>(byte[1]) << (8 - pos);
    pos += rate_;
    if (pos >= 8) {
      ++byte;
      pos -= 8;
    }
    int sample = DecodeSample(static_cast<int>(v & mask));
    if (law_ == 2) {
      out[written++] = static_cast<unsigned char>(sample & 0xFF);
      out[written++] = static_cast<unsigned char>((static_cast<unsigned>(sample) >> 8) & 0xFF);
    } else {
      out[written++] = static_cast<unsigned char>(sample);
    }
  }
  return written;
}
