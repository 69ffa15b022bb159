// The calls of ipcam_sdk's callbacks as the drivers over it pass them to each other. The SDK keeps
// one status callback and one frame callback for the whole process, the last caller's, so in a
// process with dorn_cam and forenix_cam each driver's functions also get the other's cameras: a
// driver whose callback meets the context of an object it does not have passes the call on
// (devbase/shared_callbacks.h) to the driver that object belongs to, whose own handlers take it.
#pragma once

#include "devbase/shared_callbacks.h"
#include "ipcam_sdk.h"

// One callback's arguments. The record lives on the calling thread for the call's length.
struct IpcamCall {
  enum class Kind { kStatus, kFrame };
  Kind kind = Kind::kStatus;
  IPCAM_HANDLE camera = nullptr;              // a status's camera
  int cameraId = 0;
  int status = 0;                             // a status's value
  _tagCamFrame* frame = nullptr;              // a frame and its stream information
  const _tagCamStreamBlock* block = nullptr;
};

// A driver's handlers for its own objects: false (nothing done) for an object the driver does not
// have or no longer has.
using IpcamStatusHandler = bool (*)(void* object, IPCAM_HANDLE camera, int cameraId, int status);
using IpcamFrameHandler = bool (*)(void* object, int cameraId, _tagCamFrame* frame, const _tagCamStreamBlock& block);

// A status or frame for an object that is not the calling driver's: passed on to its driver when
// one of the process has it, else dropped (a camera's thread that outlives its deletion).
inline void IpcamPassOn(void* object, const IpcamCall& call) {
  int result = 0;
  netdev::PassOnSharedCallback(object, &call, &result);
}

// The driver's entry point for calls passed on to it (its netdev::SharedCallbackRoute): to its own
// handlers, never passed on again.
template <IpcamStatusHandler Status, IpcamFrameHandler Frame>
int IpcamTakePassedCall(void* object, const void* passed) {
  const IpcamCall& call = *static_cast<const IpcamCall*>(passed);
  if (call.kind == IpcamCall::Kind::kStatus) {
    Status(object, call.camera, call.cameraId, call.status);
  } else if (call.block) {
    Frame(object, call.cameraId, call.frame, *call.block);
  }
  return 1;
}
