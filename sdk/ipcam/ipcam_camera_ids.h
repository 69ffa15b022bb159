// The SDK camera ids the devices of one driver hold, and the creation of a device's SDK camera
// through them. ipcam_sdk keys its cameras by the caller's camera id and refuses an id one of its
// live cameras holds, while a host may give two objects of one driver the same camera id (a second
// object for a channel, a host that numbers its objects carelessly): each device's camera still
// needs an id of its own, or the later object gets no camera and no frame.
#pragma once

#include <map>
#include <mutex>

#include "ipcam_sdk.h"

class IpcamCameraIds {
 public:
  // DOEM_Cam_Create with the host's camera id when no other device of the driver holds it, so a
  // host that numbers its objects apart finds its own ids in the callbacks; the SDK's refusal then
  // stands as it is. When another device holds it, the highest id free in the SDK is taken, from
  // 255 down, far from the low ids hosts number their channels with; ids the SDK refuses (-1: a
  // camera of another driver of the process holds it) are passed over. The SDK's result: 0 with
  // the camera in *out, or the refusal (-1 as well when every id is held).
  int Create(IPCAM_HANDLE* out, char* address, int port, char* user, char* password, int hostId,
             PFN_CAM_STATUS_CALLBACK status, void* context) {
    // Held across the SDK's Create, which calls nothing back: two devices never take one id.
    std::lock_guard<std::mutex> g(m_lock);
    if (!Held(hostId))
      return Keep(out, hostId, DOEM_Cam_Create(out, address, port, user, password, hostId, status, context));
    int r = kCamErrorNoCamera;
    for (int id = kHighestId; id >= 0 && r == kCamErrorNoCamera; --id)
      if (!Held(id))
        r = Keep(out, id, DOEM_Cam_Create(out, address, port, user, password, id, status, context));
    return r;
  }

  // DOEM_Cam_Delete; the camera's id is free for the driver's next camera once the SDK has let it
  // go. The SDK tears a camera down on a thread of its own, so the lock is held for no wait.
  int Delete(IPCAM_HANDLE* inOut) {
    std::lock_guard<std::mutex> g(m_lock);
    const IPCAM_HANDLE camera = inOut ? *inOut : nullptr;
    const int r = DOEM_Cam_Delete(inOut);
    m_held.erase(camera);
    return r;
  }

 private:
  // The callbacks carry a camera id's low byte: ids above it would not tell cameras apart.
  static constexpr int kHighestId = 255;

  bool Held(int id) const {
    for (const auto& [camera, held] : m_held)
      if (held == id) return true;
    return false;
  }
  int Keep(IPCAM_HANDLE* out, int id, int created) {
    if (created == 0 && out && *out) m_held[*out] = id;
    return created;
  }

  std::mutex m_lock;
  std::map<IPCAM_HANDLE, int> m_held;  // each live camera of the driver's devices -> its SDK id
};
