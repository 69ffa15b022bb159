// The H.264 decoding library PKdec264.so that videorecv_sdk loads by name from its own folder: one
// entry point, PK_264Dec, with open, decode and close commands over a caller-owned context.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : int32_t { PK264_OPEN = 1, PK264_DECODE = 2, PK264_CLOSE = 3 };

// The decoder context: the handle the library sets on open, and the input of one decode.
struct PK264Context {
  void* handle;
  const uint8_t* input;  // one access unit (Annex B)
  uint32_t length;
};

// What a decode gives: the frame is decoded when consumed equals the input length; the planes then
// describe a 4:2:0 picture of width x height, valid until the next call.
struct PK264Output {
  uint32_t consumed;
  uint32_t width;
  uint32_t height;
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  uint32_t yStride;
  uint32_t uStride;
  uint32_t vStride;
};
static_assert(offsetof(PK264Output, y) == 16 && offsetof(PK264Output, yStride) == 40);

// 0 on success, -1 on failure (a bad command, context or handle; no decoder; a decode whose input
// is refused, which also gives consumed 0).
typedef int32_t (*PFN_PK_264Dec)(int32_t command, PK264Context* context, PK264Output* output);
__attribute__((visibility("default"))) int32_t PK_264Dec(int32_t command, PK264Context* context,
                                                         PK264Output* output);

}  // extern "C"
