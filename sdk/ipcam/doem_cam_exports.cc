// The DOEM_Cam_ set the drivers import: each hands its arguments to the Dorn_Cam_ export of the
// same name.
#include "ipcam_sdk.h"

#define IPCAM_FORWARD_FUNCTION(result, name, params, args) \
  IPCAM_API result DOEM_Cam_##name params { return Dorn_Cam_##name args; }
IPCAM_SDK_FUNCTIONS(IPCAM_FORWARD_FUNCTION)
#undef IPCAM_FORWARD_FUNCTION

IPCAM_API bool DOEM_Cam_GetH264Frame(_tagCamFrame* frame) { return Dorn_Cam_GetMPEG4Frame(frame); }
