// The DirectShow media type record and the helpers that own its format block: the format of the
// host's audio-out interface and of the transform filters' pins.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  void* pUnk;  // IUnknown*, unused
  ULONG cbFormat;
  BYTE* pbFormat;
};
static_assert(offsetof(AM_MEDIA_TYPE, subtype) == 16);
static_assert(offsetof(AM_MEDIA_TYPE, bFixedSizeSamples) == 32);
static_assert(offsetof(AM_MEDIA_TYPE, bTemporalCompression) == 36);
static_assert(offsetof(AM_MEDIA_TYPE, lSampleSize) == 40);
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44);
static_assert(offsetof(AM_MEDIA_TYPE, pUnk) == 64);
static_assert(offsetof(AM_MEDIA_TYPE, cbFormat) == 72);
static_assert(offsetof(AM_MEDIA_TYPE, pbFormat) == 80);
static_assert(sizeof(AM_MEDIA_TYPE) == 88);

namespace platform {

// A zeroed format block of n bytes in mt (the old one freed); NULL (and no block) when it cannot
// be allocated.
BYTE* AllocMediaFormat(AM_MEDIA_TYPE* mt, ULONG n);
// Frees the format block and clears its fields.
void FreeMediaFormat(AM_MEDIA_TYPE* mt);
// dst = src with a format block of its own (dst's old block freed); E_OUTOFMEMORY when the copy
// cannot be allocated (dst then has no block).
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);

}  // namespace platform
