/*
 * Answers the same range, -50 to 50 by 1, for image properties 0 to 3 and skips null outputs.
 */
#include "rtsp_skeleton/camctrl_image.h"

namespace rtsp_cgi {

HRESULT CamctrlImageRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  static constexpr LONG kDefaults[] = {-5, 7, 0, 0};
  if (property < 0 || property > 3) return E_PROP_ID_UNSUPPORTED;
  if (min) *min = -50;
  if (max) *max = 50;
  if (step) *step = 1;
  if (def) *def = kDefaults[property];
  return S_OK;
}

}  // namespace rtsp_cgi
