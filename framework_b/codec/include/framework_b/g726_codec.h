// G.726 ADPCM encoder and decoder (16, 24, 32 and 40 kbit/s) over mu-law, A-law or 16-bit linear
// samples, with the LSB-first code packing the cameras' talk-back uses.
#pragma once

#include <cstdint>

// One direction of one stream: a plain object embedded in its user, no allocation. Reset it before
// the first use and at every new stream; SetLaw and SetRate survive a reset. Not thread-safe.
class CG726Codec {
 public:
  // 16-bit linear samples at 32 kbit/s until set otherwise.
  CG726Codec() : law_(2), rate_(4) { Reset(); }

  void Reset();
  // 0 mu-law codes, 1 A-law codes, 2 16-bit linear samples. Any other value is refused (false) and
  // the law stays.
  bool SetLaw(int law);
  // Bits per code: 2, 3, 4 or 5. Any other value is refused (false) and the rate stays.
  bool SetRate(int bits);

  // One encoder step: a signed 16-bit sample (law 2) or a G.711 code (law 0, 1) to a code.
  int EncodeSample(int sample);
  // One decoder step: the code's low `rate` bits to a signed 16-bit sample (law 2) or a G.711 code
  // (law 0, 1).
  int DecodeSample(int code);

  // Encodes inBytes of input (law 2: little-endian 16-bit samples, an odd last byte ignored; law
  // 0, 1: one code a byte) and packs the codes least significant bit first from bit bitOffset of
  // out, keeping the bits of out before that. out must hold (bitOffset + rate x samples + 7) / 8
  // bytes. Returns the bits written; 0 on a null buffer or a negative offset.
  unsigned Encode(unsigned char* out, int bitOffset, const unsigned char* in, unsigned inBytes);
  // Decodes the codes in `bits` bits of in from bit bitOffset (a partial last code is left) into
  // out: 2 bytes a code (law 2, little-endian) or 1 (law 0, 1). Returns the bytes written; 0 on a
  // null buffer or a negative offset.
  unsigned Decode(unsigned char* out, const unsigned char* in, int bitOffset, unsigned bits);

  int law() const { return law_; }
  int rate() const { return rate_; }

 private:
  void Predict(int& y, int& se, int& sez) const;
  int Step(int code, int y, int se, int sez);
  int Quantize(int d, int y) const;
  int Sync(int sp, int se, int y, int code) const;

  // The Recommendation's state variables, in its fixed-point formats; DQ and SR in its 11-bit
  // floating format (sign bit 0x400, 4-bit exponent, 6-bit mantissa).
  int32_t law_;
  int32_t rate_;
  int32_t A1, A2;
  int32_t AP;
  int32_t B[6];
  int32_t DML, DMS;
  int32_t DQ[6];
  int32_t PK1, PK2;
  int32_t SR1, SR2;
  int32_t TD;
  int32_t YL;
  int32_t YU;
};
