// The entry point of proxy_cam, which runs another driver library in a devhost process: like
// Create, plus the camera number (it names the pair in logs and /proc) and the absolute path of
// the real driver library.
#pragma once

#include "platform/win_types.h"

using PFN_CREATE2 = HRESULT (*)(REFIID iid, void** out, int cameraNumber, char* driverPath);
