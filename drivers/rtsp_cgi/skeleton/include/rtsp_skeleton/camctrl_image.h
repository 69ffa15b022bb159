// The image values of the cameras that answer "/camctrl?cmd=get&camid=1" with bright=, contrast=,
// hue= and Saturation= (COMPRO and LILIN share this camera software): the request, where each key
// goes in the cached image values, and the range of the four properties.
#pragma once

#include "platform/win_types.h"
#include "rtsp_skeleton/rtsp_search.h"

namespace rtsp_cgi {

inline constexpr char kCamctrlImageRequest[] = "GET /camctrl?cmd=get&camid=1 HTTP/1.1";
// Into the cache as 0 contrast, 1 brightness, 2 saturation, 3 hue.
inline constexpr ImageKey kCamctrlImageKeys[] = {
    {"contrast=", "", 0},
    {"bright=", "", 1},
    {"Saturation=", "", 2},
    {"hue=", "", 3},
};
// Properties 0 to 3: -50 to 50 in steps of 1, defaults -5, 7, 0, 0, S_OK; any other property
// E_PROP_ID_UNSUPPORTED with nothing written. A null pointer is not written.
HRESULT CamctrlImageRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def);

}  // namespace rtsp_cgi
