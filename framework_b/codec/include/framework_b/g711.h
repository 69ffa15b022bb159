// G.711 A-law and mu-law conversions between 16-bit linear samples and one-byte codes, with
// buffer forms. Stateless; the buffer forms write into caller-owned memory and never more than the
// count they return.
#pragma once

#include <cstdint>

// Negative samples take their one's complement as magnitude (the common reference encoder).
uint8_t G711_LinearToAlaw(int sample);
// The middle of each step, magnitudes 8 ... 32256.
int16_t G711_AlawToLinear(uint8_t code);
// Negative samples take their one's complement as magnitude, so one that sits exactly on a step
// border encodes one step lower than with a two's-complement magnitude (-31612 gives 0x01).
uint8_t G711_LinearToUlaw(int sample);
// Magnitudes 0 ... 32124.
int16_t G711_UlawToLinear(uint8_t code);
uint8_t G711_AlawToUlaw(uint8_t code);
uint8_t G711_UlawToAlaw(uint8_t code);

// in holds little-endian 16-bit samples; an odd last byte is ignored. out takes inBytes / 2 codes.
// Returns the number of codes written; 0 when a buffer is null.
unsigned G711_EncodeAlawBuffer(uint8_t* out, const uint8_t* in, unsigned inBytes);
unsigned G711_EncodeUlawBuffer(uint8_t* out, const uint8_t* in, unsigned inBytes);
// out takes codes x 2 bytes of little-endian 16-bit samples. Returns the bytes written; 0 when a
// buffer is null.
unsigned G711_DecodeAlawBuffer(uint8_t* out, const uint8_t* in, unsigned codes);
unsigned G711_DecodeUlawBuffer(uint8_t* out, const uint8_t* in, unsigned codes);
// out and in may be the same buffer. Returns count; 0 when a buffer is null.
unsigned G711_AlawToUlawBuffer(uint8_t* out, const uint8_t* in, unsigned count);
unsigned G711_UlawToAlawBuffer(uint8_t* out, const uint8_t* in, unsigned count);
