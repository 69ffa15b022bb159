// The device settings and PTZ exports. They run through the camera's CGI command set; a camera
// without one (no command set is built into the library yet) answers every call as failed, with
// the defaults each read writes on failure.
#include <cstring>

#include "ipcam_sdk.h"
#include "src/library_state.h"

IPCAM_API bool Dorn_Cam_IsSupportPTZ(IPCAM_HANDLE h) {
  return CatchAll<bool>(false, [&]() -> bool {
    CameraUse camera(h);
    return camera && camera->m_nPtzProtocol > 0;
  });
}

IPCAM_API bool Dorn_Cam_GetVideo(IPCAM_HANDLE, _tagCamVideoSetting* out) {
  if (out) *out = _tagCamVideoSetting{-1, -1, -1, -1, -1};
  return false;
}

IPCAM_API bool Dorn_Cam_SetVideo(IPCAM_HANDLE, _tagCamVideoSetting) { return false; }

IPCAM_API bool Dorn_Cam_GetResolutionSet(IPCAM_HANDLE, int, int*, int*) { return false; }

IPCAM_API bool Dorn_Cam_GetMotion(IPCAM_HANDLE, _tagCamMotionInfo* out) {
  if (out) {
    std::memset(out, 0, sizeof *out);
    for (int& s : out->setting.sensitivity) s = 5;
  }
  return false;
}

IPCAM_API bool Dorn_Cam_SetMotion(IPCAM_HANDLE, _tagCamMotionSetting) { return false; }

IPCAM_API bool Dorn_Cam_GetPTZ(IPCAM_HANDLE, _tagCamPTZSetting* out) {
  if (out) {
    static char empty[1] = "";
    out->protocolIndex = out->deviceId = out->baudRate = out->speed = 0;
    for (char*& name : out->names) name = empty;
  }
  return false;
}

IPCAM_API bool Dorn_Cam_SetPTZ_Param(IPCAM_HANDLE, _tagCamPTZSetting) { return false; }

#define IPCAM_PTZ_ACTION(name) \
  IPCAM_API bool Dorn_Cam_SetPTZ_##name(IPCAM_HANDLE) { return false; }
IPCAM_PTZ_ACTION(Up)
IPCAM_PTZ_ACTION(Down)
IPCAM_PTZ_ACTION(Left)
IPCAM_PTZ_ACTION(Right)
IPCAM_PTZ_ACTION(UpLeft)
IPCAM_PTZ_ACTION(UpRight)
IPCAM_PTZ_ACTION(DownLeft)
IPCAM_PTZ_ACTION(DownRight)
IPCAM_PTZ_ACTION(Home)
IPCAM_PTZ_ACTION(ZoomIn)
IPCAM_PTZ_ACTION(ZoomOut)
IPCAM_PTZ_ACTION(FocusIn)
IPCAM_PTZ_ACTION(FocusOut)
IPCAM_PTZ_ACTION(IrisOpen)
IPCAM_PTZ_ACTION(IrisClose)
IPCAM_PTZ_ACTION(AutoScan)
IPCAM_PTZ_ACTION(StopScan)
IPCAM_PTZ_ACTION(UpStart)
IPCAM_PTZ_ACTION(DownStart)
IPCAM_PTZ_ACTION(LeftStart)
IPCAM_PTZ_ACTION(RightStart)
IPCAM_PTZ_ACTION(Stop)
#undef IPCAM_PTZ_ACTION

#define IPCAM_PTZ_VALUE(name) \
  IPCAM_API bool Dorn_Cam_SetPTZ_##name(IPCAM_HANDLE, int) { return false; }
IPCAM_PTZ_VALUE(Type)
IPCAM_PTZ_VALUE(Deviceid)
IPCAM_PTZ_VALUE(Baudrate)
IPCAM_PTZ_VALUE(Speed)
IPCAM_PTZ_VALUE(Point)
#undef IPCAM_PTZ_VALUE

IPCAM_API bool Dorn_Cam_SetPTZ_Preset(IPCAM_HANDLE, char*, unsigned) { return false; }
IPCAM_API bool Dorn_Cam_SetPTZ_Remove(IPCAM_HANDLE, char*, unsigned) { return false; }
IPCAM_API bool Dorn_Cam_SetPTZ_Move(IPCAM_HANDLE, int, int, int, int) { return false; }
