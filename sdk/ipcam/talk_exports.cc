// The talk-back exports. The capture object and the audio-in converter are not built into the
// library yet: turning talk-back on opens the camera's talk channel only, and audio-in refuses the
// conversion stream.
#include "ipcam_sdk.h"
#include "src/cam_manager.h"
#include "src/frame_forwarder.h"
#include "src/library_state.h"

namespace {
constexpr int kNoConverter = -40002;
}  // namespace

IPCAM_API int Dorn_Cam_Set2WayAudio(IPCAM_HANDLE h, bool on) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    CameraUse camera(h);
    if (!camera || !LibraryForwarder().HasStreamInfo(static_cast<uint8_t>(camera.Id()))) return kCamErrorNoCamera;
    return OpenTalk(camera.get(), on);
  });
}

IPCAM_API int Dorn_Cam_AudioIn_Init(IPCAM_HANDLE h, const WAVEFORMATEX*) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    CameraUse camera(h);
    if (!camera) return kCamErrorNoCamera;
    return kCamErrorMode;  // no conversion stream can be opened
  });
}

IPCAM_API int Dorn_Cam_SendAudioIn(IPCAM_HANDLE h, const char*, int) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    CameraUse camera(h);
    if (!camera) return kCamErrorNoCamera;
    return kNoConverter;
  });
}

IPCAM_API int Dorn_Cam_AudioIn_Deinit(IPCAM_HANDLE h) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    CameraUse camera(h);
    return camera ? 0 : kCamErrorNoCamera;
  });
}
