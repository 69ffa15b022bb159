// CMessoaV3Device: the camera's PTZ record and its remotecon_ptz.cgi requests.
#include "messoa_v3_device.h"

#include <cstdio>
#include <cstring>

#include "common/ptz_record.h"

namespace {

// The motions, iris and focus with its automatic mode.
constexpr netdev::PtzRecord kPtz{.caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, 6, PTZ_CAP_FOCUS, PTZ_CAP_FOCUS_AUTO}),
                                 .pan = {1, 63, 32},
                                 .tilt = {1, 63, 32},
                                 .presets = 64};

constexpr char kPtzPath[] = "cgi-bin/remotecon_ptz.cgi?Type=";
// One stop for every move, zoom, focus and iris action.
constexpr char kStop[] = "cgi-bin/remotecon_ptz.cgi?Type=9";

// The actions sent as one Type, and whether the pan or the tilt speed goes with it.
enum class Speed { kNone, kPan, kTilt };
struct Move {
  int code;
  int type;
  Speed speed;
};
constexpr Move kMoves[] = {
    {generic::PTZ_ACTION_PAN_LEFT, 3, Speed::kPan},      {generic::PTZ_ACTION_PAN_RIGHT, 4, Speed::kPan},
    {generic::PTZ_ACTION_TILT_UP, 1, Speed::kTilt},      {generic::PTZ_ACTION_TILT_DOWN, 2, Speed::kTilt},
    {generic::PTZ_ACTION_ZOOM_IN, 10, Speed::kNone},     {generic::PTZ_ACTION_ZOOM_OUT, 11, Speed::kNone},
    {generic::PTZ_ACTION_FOCUS_NEAR, 13, Speed::kNone},  {generic::PTZ_ACTION_FOCUS_FAR, 12, Speed::kNone},
    {generic::PTZ_ACTION_IRIS_OPEN, 49, Speed::kNone},   {generic::PTZ_ACTION_IRIS_CLOSE, 50, Speed::kNone},
};

std::string TypePath(int type) { return kPtzPath + std::to_string(type); }

}  // namespace

HRESULT CMessoaV3Device::GetPTZCapabilities(_tagPTZINFO* info) {
  if (!info) return E_POINTER;
  netdev::WritePtzInfo(kPtz, info);
  m_nCgiPresetStart = 1;
  return S_OK;
}

int CMessoaV3Device::BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) {
  if (method) *method = generic::kCgiGet;
  const generic::CgiPtzValues values = PtzWorker().Values();
  for (const Move& m : kMoves) {
    if (m.code != code) continue;
    if (stop) {
      *out = kStop;
    } else {
      *out = TypePath(m.type);
      if (m.speed == Speed::kPan) *out += "&Pan=" + std::to_string(values.panSpeed);
      if (m.speed == Speed::kTilt) *out += "&Tilt=" + std::to_string(values.tiltSpeed);
    }
    return 1;
  }
  if (stop) return 0;
  // A preset number goes in the second byte to store it, in the third to recall it.
  const unsigned preset = static_cast<unsigned>(parameter + values.presetStartIndex) & 0xff;
  switch (code) {
    case generic::PTZ_ACTION_SET_PRESET: *out = TypePath(static_cast<int>(preset << 8)); return 1;
    case generic::PTZ_ACTION_GOTO_PRESET: *out = TypePath(static_cast<int>(preset << 16)); return 1;
    case generic::PTZ_ACTION_FOCUS_AUTO:
      *out = parameter ? "cgi-bin/admin/param.cgi?type=Set&Image.ImageBasic.Focus_MD=2"
                       : "cgi-bin/admin/param.cgi?type=Set&Image.ImageBasic.Focus_MD=1";
      return 1;
    case generic::PTZ_ACTION_PAN_SPEED: PtzWorker().StorePanSpeed(parameter); return 0;
    case generic::PTZ_ACTION_TILT_SPEED: PtzWorker().StoreTiltSpeed(parameter); return 0;
    default: return 0;
  }
}
