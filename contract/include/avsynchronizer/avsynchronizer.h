// The video decoding library AVSynchronizer.so that vvtk_decoder loads from its own folder.
//
// The frame header handed to AvSynchronizer_DecodeVideo is the 116-byte media-data header whose
// first bytes this system defines as: the address of the compressed frame (a pointer, native
// width) and, at kAvFrameLengthOffset, its length in bytes (32-bit). The output descriptor is 140
// bytes: the output buffer's size at byte 8 and the buffer's address at bytes 12 and 16 (as two
// 32-bit halves: low at 12, high at 16, where a 32-bit system stored it twice).
#pragma once

#include <cstddef>
#include <cstdint>

#define AVSYNC_API extern "C" __attribute__((visibility("default")))

inline constexpr size_t kAvFrameHeaderLength = 116;
inline constexpr size_t kAvFrameLengthOffset = 8;
inline constexpr size_t kAvOutputDescriptorLength = 140;
inline constexpr size_t kAvOutputSizeOffset = 8;
inline constexpr size_t kAvOutputAddressLowOffset = 12;
inline constexpr size_t kAvOutputAddressHighOffset = 16;

using AV_HANDLE = void*;
using AvDisplayCallback = int (*)(void*, void*, void*, void*);
using AvStatusCallback = int (*)(void*, void*);
using AvChannelCallback = int (*)(void*, void*, void*);

struct AV_CHANNEL_OPTIONS {
  AvChannelCallback callback;
  void* context;
  int32_t option;  // 11
  int32_t reserved;
};

// 0 on success for every call.
AVSYNC_API int AvSynchronizer_Initial(AV_HANDLE* synchronizer, AvDisplayCallback display, AvStatusCallback status,
                                      void* reserved, int32_t mode, void* reserved2, uint32_t flags, int32_t count);
AVSYNC_API int AvSynchronizer_CreateDecoderChannel(AV_HANDLE synchronizer, AV_HANDLE* channel,
                                                   const AV_CHANNEL_OPTIONS* options);
// Decodes the frame the header names into one IYUV picture in the descriptor's buffer; *length
// receives its size. Nonzero when the frame gives no picture or the picture does not fit.
AVSYNC_API int AvSynchronizer_DecodeVideo(AV_HANDLE channel, const uint8_t* header, uint8_t* descriptor,
                                          uint32_t* length);
AVSYNC_API int AvSynchronizer_DeleteDecoderChannel(AV_HANDLE synchronizer, AV_HANDLE* channel);
AVSYNC_API int AvSynchronizer_Release(AV_HANDLE* synchronizer);
