// Format blocks of media types.
#include "platform/media_type.h"

#include <cstdlib>
#include <cstring>

namespace platform {

BYTE* AllocMediaFormat(AM_MEDIA_TYPE* mt, ULONG n) {
  FreeMediaFormat(mt);
  if (n == 0) return nullptr;
  auto* block = static_cast<BYTE*>(std::calloc(1, n));
  if (!block) return nullptr;
  mt->pbFormat = block;
  mt->cbFormat = n;
  return block;
}

void FreeMediaFormat(AM_MEDIA_TYPE* mt) {
  std::free(mt->pbFormat);
  mt->pbFormat = nullptr;
  mt->cbFormat = 0;
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
  // Copying onto itself would otherwise free the block that is about to be read.
  if (dst == src) return S_OK;
  FreeMediaFormat(dst);
  *dst = *src;
  // The struct copy brought the pointer of src along. It must be cleared before AllocMediaFormat,
  // which first frees what dst points to and would free the block of src.
  dst->pbFormat = nullptr;
  dst->cbFormat = 0;
  if (src->cbFormat == 0 || !src->pbFormat) return S_OK;
  if (!AllocMediaFormat(dst, src->cbFormat)) return E_OUTOFMEMORY;
  std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
  return S_OK;
}

}  // namespace platform
