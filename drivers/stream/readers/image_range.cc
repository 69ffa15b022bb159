/*
 * Answers range queries with constants; the property is checked before the pointers, so a bad
 * property with null pointers gives E_INVALIDARG.
 */
#include "stream_readers/image_range.h"

namespace stream_readers {

HRESULT PercentImageRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  if (property < 0 || property > 4) return E_INVALIDARG;
  if (!min || !max || !step) return E_POINTER;
  *min = 0;
  *max = 100;
  *step = 1;
  if (def) *def = 50;
  return S_OK;
}

}  // namespace stream_readers
