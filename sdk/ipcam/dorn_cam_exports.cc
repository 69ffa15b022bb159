// The Dorn_Cam_ exports: library set-up and teardown, cameras, paths and frames.
#include <algorithm>
#include <cstring>
#include <new>

#include "ipcam_sdk.h"
#include "src/cam_http_client.h"
#include "src/cam_manager.h"
#include "src/frame_forwarder.h"
#include "src/library_state.h"
#include "src/sdk_settings.h"

namespace {

constexpr size_t kTalkBufferSize = 16384;
// Camera ids reach both callbacks as one byte.
constexpr int kMaxCameraId = 255;

}  // namespace

IPCAM_API int Dorn_Cam_GetMaxChannel(void) { return kCamMaxChannels; }

IPCAM_API int Dorn_Cam_Init(void) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    LibraryState& lib = Lib();
    std::lock_guard<std::mutex> g(lib.initLock);
    // Both drivers of a process call this: the first call sets the library up, later ones count.
    if (lib.initCount++ > 0) return 1;
    lib.talkInput.assign(kTalkBufferSize, 0);
    lib.talkOutput.assign(kTalkBufferSize, 0);
    lib.converterAllowed = true;
    StartWatchdog();
    int r = InitManager();
    if (r == -2) {
      ShutdownManager();
      WriteDefaultSettingsFile();
      r = InitManager();
      // The built-in values are those of the default file, so the library works without it.
      if (r == -2) r = 1;
    }
    LibraryForwarder().Clear();
    return r;
  });
}

IPCAM_API int Dorn_Cam_Deinit(void) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    // A caller ends its use of the library here once its cameras are deleted: none of its functions
    // is called after this returns, so it may be unloaded.
    WaitForEndedCallerCalls();
    LibraryState& lib = Lib();
    std::lock_guard<std::mutex> g(lib.initLock);
    if (lib.initCount == 0) return 0;
    if (--lib.initCount > 0) return 0;
    {
      // Stopped before the cameras go: its thread sends to them.
      std::lock_guard<std::mutex> t(lib.talkBackLock);
      if (lib.capture) lib.capture->Stop();
      lib.capture.reset();
    }
    Dorn_Cam_CleanAll();
    StopWatchdog();
    {
      std::lock_guard<std::recursive_mutex> t(lib.lock);
      lib.cameras.clear();
    }
    ShutdownManager();
    LibraryForwarder().Clear();
    lib.converterAllowed = false;
    {
      std::lock_guard<std::mutex> s(lib.sendLock);
      lib.converter.reset();
    }
    std::vector<char>().swap(lib.talkInput);
    std::vector<char>().swap(lib.talkOutput);
    return 0;
  });
}

IPCAM_API int Dorn_Cam_Create(IPCAM_HANDLE* out, char* address, int httpPort, char* user, char* password,
                              int cameraId, PFN_CAM_STATUS_CALLBACK status, void* context) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    if (!out) return kCamErrorNoCamera;
    LibraryState& lib = Lib();
    std::lock_guard<std::recursive_mutex> g(lib.lock);
    if (*out && lib.cameras.count(static_cast<CCamRecord*>(*out))) Dorn_Cam_Delete(out);
    if (lib.cameraCount >= kCamMaxChannels) return kCamErrorTooMany;
    if (cameraId < 0 || cameraId > kMaxCameraId) {
      *out = nullptr;
      return kCamErrorNoCamera;
    }
    CCamRecord* camera = nullptr;
    const int r = CreateCamera(&camera, address ? address : "", httpPort, user ? user : "", password ? password : "",
                               cameraId);
    if (r != 0) {
      if (r == -1) *out = nullptr;
      return r;
    }
    *out = camera;
    lib.cameras[camera] = cameraId;
    lib.contexts[cameraId] = context;
    lib.failureTimes.emplace(camera, FailureTimes{});
    lib.statusCallbacks[camera] = status;
    ++lib.cameraCount;
    return 0;
  });
}

IPCAM_API int Dorn_Cam_Delete(IPCAM_HANDLE* inOut) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    LibraryState& lib = Lib();
    std::lock_guard<std::recursive_mutex> g(lib.lock);
    if (lib.cameraCount <= 0 || !inOut || !*inOut) return kCamErrorNoCamera;
    auto* camera = static_cast<CCamRecord*>(*inOut);
    auto it = lib.cameras.find(camera);
    if (it == lib.cameras.end()) return kCamErrorNoCamera;
    const int id = it->second;
    // Before the teardown, which may free the record at once.
    EndCallerCalls(camera);
    CCamRecord* record = camera;
    const int r = DeleteCamera(&record);
    if (r != 0) return r;
    *inOut = nullptr;
    lib.statusCallbacks.erase(camera);
    lib.contexts.erase(id);
    lib.ClearSettingTables(id);
    // A later camera may get the same address: it is not taken for one that takes audio in.
    std::erase(lib.audioIn, camera);
    std::erase(lib.talkBack, camera);
    lib.cameras.erase(camera);
    // A later camera may get the same address: it starts with fresh failure times.
    lib.failureTimes.erase(camera);
    --lib.cameraCount;
    return 0;
  });
}

IPCAM_API int Dorn_Cam_CleanAll(void) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    LibraryState& lib = Lib();
    {
      std::lock_guard<std::recursive_mutex> g(lib.lock);
      for (const auto& [camera, id] : lib.cameras) EndCallerCalls(camera);
      lib.cameras.clear();
      lib.statusCallbacks.clear();
      lib.contexts.clear();
      lib.failureTimes.clear();
      lib.ClearSettingTables(-1);
      lib.audioIn.clear();
      lib.talkBack.clear();
      lib.cameraCount = 0;
    }
    // Waited for without the lock: a camera thread ending inside a callback may still call exports.
    DeleteAllCameras();
    return 0;
  });
}

IPCAM_API int Dorn_Cam_SetAutoReconnect(IPCAM_HANDLE h, int on) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    CameraUse camera(h);
    if (!camera) return kCamErrorNoCamera;
    return SetAutoReconnect(camera.get(), on != 0);
  });
}

IPCAM_API int Dorn_Cam_Connect(IPCAM_HANDLE h, PFN_CAM_FRAME_CALLBACK frame, void* context, int mode) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    CameraUse camera(h);
    if (!camera) return kCamErrorNoCamera;
    camera->m_pfnCallerFrame = frame;
    int path = 0;
    switch (mode) {
      case 0:
        break;
      case 1:
        path = 1;
        break;
      case 2: {
        // Events only: no video, no predicted frames, no event frames.
        const uint8_t options[10] = {};
        AppendStreamOptions(camera.get(), options, 0x02 | 0x04 | 0x100 | 0x200);
        break;
      }
      default:
        return kCamErrorMode;
    }
    // Delivery starts only with Dorn_Cam_StartReceive.
    const int r = StartCameraThread(camera.get(), ForwardFrame, context, path, true);
    if (r != 0) return r;
    PauseCameraPath(camera.get(), path);
    return 0;
  });
}

namespace {
// Mode 0 and 2 are the video path, 1 the audio path; -1 for any other.
int PathOfMode(int mode) { return mode == 0 || mode == 2 ? 0 : mode == 1 ? 1 : -1; }

// A receive switch: switch(camera, path) for a live camera and a known mode.
int SwitchPath(IPCAM_HANDLE h, int mode, int (*switchPath)(CCamRecord*, int)) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    CameraUse camera(h);
    if (!camera) return kCamErrorNoCamera;
    const int path = PathOfMode(mode);
    if (path < 0) return kCamErrorMode;
    return switchPath(camera.get(), path);
  });
}
}  // namespace

IPCAM_API int Dorn_Cam_StartReceive(IPCAM_HANDLE h, int mode) { return SwitchPath(h, mode, ResumeCameraPath); }

IPCAM_API int Dorn_Cam_ContinueReceive(IPCAM_HANDLE h, int mode) { return Dorn_Cam_StartReceive(h, mode); }

IPCAM_API int Dorn_Cam_PauseReceive(IPCAM_HANDLE h, int mode) { return SwitchPath(h, mode, PauseCameraPath); }

IPCAM_API int Dorn_Cam_SetIPCamStreamNum(IPCAM_HANDLE h, int video, int audio) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    CameraUse camera(h);
    if (!camera) return kCamErrorNoCamera;
    return SetStreamNumbers(camera.get(), video, audio);
  });
}

IPCAM_API int Dorn_Cam_SetRtspParams(IPCAM_HANDLE h, int mode, char* path, int port) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    CameraUse camera(h);
    if (!camera) return kCamErrorNoCamera;
    return SetRtspOptions(camera.get(), mode == 1, path, port);
  });
}

IPCAM_API int Dorn_Cam_GetCamera_TypeChannel(IPCAM_HANDLE h, int* modelCode, int* videoCount, int* audioCount) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    CameraUse camera(h);
    if (!camera) return kCamErrorNoCamera;
    return QueryCameraType(camera.get(), modelCode, videoCount, audioCount);
  });
}

IPCAM_API bool Dorn_Cam_IsCamLive(IPCAM_HANDLE h) {
  return CatchAll<bool>(false, [&]() -> bool {
    CameraUse camera(h);
    return camera && GetCameraStatus(camera.get()) >= 0;
  });
}

IPCAM_API int Dorn_Cam_GetCamStatus(IPCAM_HANDLE h) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    CameraUse camera(h);
    if (!camera) return kCamErrorNoCamera;
    return GetCameraStatus(camera.get());
  });
}

IPCAM_API bool Dorn_Cam_GetMPEG4Frame(_tagCamFrame* frame) {
  if (!frame) return false;
  DescrambleFrameData(frame->data, frame->length);
  return true;
}

IPCAM_API _tagCamFrame* Dorn_Cam_AskSystemFrame(IPCAM_HANDLE h) {
  return CatchAll<_tagCamFrame*>(nullptr, [&]() -> _tagCamFrame* {
    CameraUse camera(h);
    if (!camera) return nullptr;
    CamFrameRecord* info = LibraryForwarder().StreamInfoCopy(static_cast<uint8_t>(camera.Id()));
    if (!info) return nullptr;
    const uint32_t length = std::min<uint32_t>(info->Length(), sizeof(_tagCamStreamInfo));
    auto* frame = new (std::nothrow) _tagCamFrame{kFrameStreamInfo, length, nullptr, info->timeLow, info->timeHigh};
    if (frame) frame->data = new (std::nothrow) uint8_t[length];
    if (!frame || !frame->data) {
      delete frame;
      FreeFrameRecord(info);
      return nullptr;
    }
    std::memcpy(frame->data, info->data, length);
    FreeFrameRecord(info);
    ScrambleFrameData(frame->data, length);
    return frame;
  });
}

IPCAM_API bool Dorn_Cam_DeleteFrame(_tagCamFrame* frame) {
  if (!frame) return false;
  delete[] frame->data;
  delete frame;
  return true;
}

IPCAM_API bool Dorn_Cam_Execute_CGI(IPCAM_HANDLE h, char* cgiPath, char* buffer, unsigned* bufferLength) {
  return CatchAll<bool>(false, [&]() -> bool {
    CameraUse camera(h);
    if (!camera) return false;
    CCamHttpClient client;
    {
      std::lock_guard<std::mutex> g(camera->m_lock);
      client.SetHost(camera->m_szHostIp, camera->m_nHttpPort);
      client.SetCredentials(camera->m_szUser, camera->m_szPassword);
    }
    return client.HttpGetToBuffer(cgiPath, buffer, bufferLength) >= 0;
  });
}
