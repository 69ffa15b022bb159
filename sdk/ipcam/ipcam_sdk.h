// The C interface of ipcam_sdk.so: the Dorn_Cam_ functions and their DOEM_Cam_ twins (drivers
// import the DOEM_Cam_ set), the frame descriptor and the two process-wide callbacks.
//
// Results are plain ints (0 success, 5 connected without frames, negative failures) unless a
// bool is named. A camera handle is an opaque pointer written by Dorn_Cam_Create; handles that
// are null or not live are refused (-1 or false). Camera ids run from 0 to 255: both callbacks
// carry the id's low byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devbase/netdev_types.h"  // WAVEFORMATEX

#define IPCAM_API extern "C" __attribute__((visibility("default")))

typedef void* IPCAM_HANDLE;

// A frame handed to the frame callback (valid only during the call; its data is scrambled and
// made readable in place by Dorn_Cam_GetMPEG4Frame) or made by Dorn_Cam_AskSystemFrame.
struct _tagCamFrame {
  uint32_t kind;    // 2, 3, 4 video, 5 audio, 6 video state, 7 stream information, 9 alarm, 14 I/O
  uint32_t length;  // data bytes
  uint8_t* data;
  uint32_t timeLow;  // FILETIME (100-ns units since 1601), low half first
  uint32_t timeHigh;
};
static_assert(offsetof(_tagCamFrame, length) == 4);
static_assert(offsetof(_tagCamFrame, data) == 8);
static_assert(offsetof(_tagCamFrame, timeLow) == 16);
static_assert(sizeof(_tagCamFrame) == 24);

// The camera's stream information: eleven 32-bit words (the frame rate is a double over words 4
// and 5), packed to 44 bytes as the stream carries it.
#pragma pack(push, 4)
struct _tagCamStreamInfo {
  int32_t modelCode;
  int32_t videoCodec;  // 0 JPEG, 4 MPEG-4, 5 H.264
  int32_t width;
  int32_t height;  // negative: mirrored
  double frameRate;
  int32_t audioCodec;
  int32_t channelCode;  // 0 mono, 1 stereo
  int32_t sampleRate;
  int32_t bitsPerSample;
  int32_t bytesPerBlock;
};
#pragma pack(pop)
static_assert(sizeof(_tagCamStreamInfo) == 44);
static_assert(offsetof(_tagCamStreamInfo, frameRate) == 16);
static_assert(offsetof(_tagCamStreamInfo, audioCodec) == 24);
static_assert(offsetof(_tagCamStreamInfo, bytesPerBlock) == 40);

// The 48-byte block each frame callback receives by value: the stream information and a zero.
struct _tagCamStreamBlock {
  _tagCamStreamInfo info;
  uint32_t zero;
};
static_assert(sizeof(_tagCamStreamBlock) == 48);

// Frame callback: context of Dorn_Cam_Connect, the camera id's low byte, the frame, the camera's
// stream information (all zero before the camera sent any). Called on the camera's threads.
typedef int (*PFN_CAM_FRAME_CALLBACK)(void* context, int cameraId, _tagCamFrame* frame,
                                      _tagCamStreamBlock info);
// Status callback: context of Dorn_Cam_Create, the handle, the id's low byte and the value
// Dorn_Cam_GetCamStatus gives. Called once a second on the library's watchdog thread.
typedef int (*PFN_CAM_STATUS_CALLBACK)(void* context, IPCAM_HANDLE camera, int cameraId, int status);

// Caller records of the settings functions.
struct _tagCamVideoSetting {
  int32_t resolutionIndex;
  int32_t qualityIndex;
  int32_t frameRate;
  int32_t codec;
  int32_t standard;
};
struct _tagCamMotionSetting {
  uint8_t enabled[3];
  int32_t rect[3][4];
  int32_t sensitivity[3];
};
struct _tagCamMotionInfo {
  _tagCamMotionSetting setting;
  int32_t minSensitivity;
  int32_t maxSensitivity;
};
struct _tagCamPTZSetting {
  int32_t protocolIndex;
  int32_t deviceId;
  int32_t baudRate;
  int32_t speed;
  char* names[10];
};

// Every operation of both sets: X(result, name, parameters, arguments).
#define IPCAM_SDK_FUNCTIONS(X)                                                                         \
  X(int, GetMaxChannel, (void), ())                                                                    \
  X(int, Init, (void), ())                                                                             \
  X(int, Deinit, (void), ())                                                                           \
  X(int, Create,                                                                                       \
    (IPCAM_HANDLE * out, char* address, int httpPort, char* user, char* password, int cameraId,        \
     PFN_CAM_STATUS_CALLBACK status, void* context),                                                   \
    (out, address, httpPort, user, password, cameraId, status, context))                               \
  X(int, Delete, (IPCAM_HANDLE * inOut), (inOut))                                                      \
  X(int, CleanAll, (void), ())                                                                         \
  X(int, SetAutoReconnect, (IPCAM_HANDLE h, int on), (h, on))                                          \
  X(int, Connect, (IPCAM_HANDLE h, PFN_CAM_FRAME_CALLBACK frame, void* context, int mode),             \
    (h, frame, context, mode))                                                                         \
  X(int, StartReceive, (IPCAM_HANDLE h, int mode), (h, mode))                                          \
  X(int, ContinueReceive, (IPCAM_HANDLE h, int mode), (h, mode))                                       \
  X(int, PauseReceive, (IPCAM_HANDLE h, int mode), (h, mode))                                          \
  X(int, SetIPCamStreamNum, (IPCAM_HANDLE h, int video, int audio), (h, video, audio))                 \
  X(int, SetRtspParams, (IPCAM_HANDLE h, int mode, char* path, int port), (h, mode, path, port))       \
  X(int, GetCamera_TypeChannel, (IPCAM_HANDLE h, int* modelCode, int* videoCount, int* audioCount),    \
    (h, modelCode, videoCount, audioCount))                                                            \
  X(bool, IsCamLive, (IPCAM_HANDLE h), (h))                                                            \
  X(int, GetCamStatus, (IPCAM_HANDLE h), (h))                                                          \
  X(bool, GetMPEG4Frame, (_tagCamFrame * frame), (frame))                                              \
  X(_tagCamFrame*, AskSystemFrame, (IPCAM_HANDLE h), (h))                                              \
  X(bool, DeleteFrame, (_tagCamFrame * frame), (frame))                                                \
  X(bool, Execute_CGI, (IPCAM_HANDLE h, char* cgiPath, char* buffer, unsigned* bufferLength),          \
    (h, cgiPath, buffer, bufferLength))                                                                \
  X(bool, IsSupportPTZ, (IPCAM_HANDLE h), (h))                                                         \
  X(bool, GetVideo, (IPCAM_HANDLE h, _tagCamVideoSetting * out), (h, out))                             \
  X(bool, SetVideo, (IPCAM_HANDLE h, _tagCamVideoSetting setting), (h, setting))                       \
  X(bool, GetResolutionSet, (IPCAM_HANDLE h, int index, int* width, int* height),                      \
    (h, index, width, height))                                                                         \
  X(bool, GetMotion, (IPCAM_HANDLE h, _tagCamMotionInfo * out), (h, out))                              \
  X(bool, SetMotion, (IPCAM_HANDLE h, _tagCamMotionSetting setting), (h, setting))                     \
  X(bool, GetPTZ, (IPCAM_HANDLE h, _tagCamPTZSetting * out), (h, out))                                 \
  X(bool, SetPTZ_Param, (IPCAM_HANDLE h, _tagCamPTZSetting setting), (h, setting))                     \
  X(bool, SetPTZ_Up, (IPCAM_HANDLE h), (h))                                                            \
  X(bool, SetPTZ_Down, (IPCAM_HANDLE h), (h))                                                          \
  X(bool, SetPTZ_Left, (IPCAM_HANDLE h), (h))                                                          \
  X(bool, SetPTZ_Right, (IPCAM_HANDLE h), (h))                                                         \
  X(bool, SetPTZ_UpLeft, (IPCAM_HANDLE h), (h))                                                        \
  X(bool, SetPTZ_UpRight, (IPCAM_HANDLE h), (h))                                                       \
  X(bool, SetPTZ_DownLeft, (IPCAM_HANDLE h), (h))                                                      \
  X(bool, SetPTZ_DownRight, (IPCAM_HANDLE h), (h))                                                     \
  X(bool, SetPTZ_Home, (IPCAM_HANDLE h), (h))                                                          \
  X(bool, SetPTZ_ZoomIn, (IPCAM_HANDLE h), (h))                                                        \
  X(bool, SetPTZ_ZoomOut, (IPCAM_HANDLE h), (h))                                                       \
  X(bool, SetPTZ_FocusIn, (IPCAM_HANDLE h), (h))                                                       \
  X(bool, SetPTZ_FocusOut, (IPCAM_HANDLE h), (h))                                                      \
  X(bool, SetPTZ_IrisOpen, (IPCAM_HANDLE h), (h))                                                      \
  X(bool, SetPTZ_IrisClose, (IPCAM_HANDLE h), (h))                                                     \
  X(bool, SetPTZ_AutoScan, (IPCAM_HANDLE h), (h))                                                      \
  X(bool, SetPTZ_StopScan, (IPCAM_HANDLE h), (h))                                                      \
  X(bool, SetPTZ_UpStart, (IPCAM_HANDLE h), (h))                                                       \
  X(bool, SetPTZ_DownStart, (IPCAM_HANDLE h), (h))                                                     \
  X(bool, SetPTZ_LeftStart, (IPCAM_HANDLE h), (h))                                                     \
  X(bool, SetPTZ_RightStart, (IPCAM_HANDLE h), (h))                                                    \
  X(bool, SetPTZ_Stop, (IPCAM_HANDLE h), (h))                                                          \
  X(bool, SetPTZ_Type, (IPCAM_HANDLE h, int value), (h, value))                                        \
  X(bool, SetPTZ_Deviceid, (IPCAM_HANDLE h, int value), (h, value))                                    \
  X(bool, SetPTZ_Baudrate, (IPCAM_HANDLE h, int value), (h, value))                                    \
  X(bool, SetPTZ_Speed, (IPCAM_HANDLE h, int value), (h, value))                                       \
  X(bool, SetPTZ_Point, (IPCAM_HANDLE h, int value), (h, value))                                       \
  X(bool, SetPTZ_Preset, (IPCAM_HANDLE h, char* text, unsigned length), (h, text, length))             \
  X(bool, SetPTZ_Remove, (IPCAM_HANDLE h, char* text, unsigned length), (h, text, length))             \
  X(bool, SetPTZ_Move, (IPCAM_HANDLE h, int width, int height, int x, int y), (h, width, height, x, y)) \
  X(int, Set2WayAudio, (IPCAM_HANDLE h, bool on), (h, on))                                             \
  X(int, AudioIn_Init, (IPCAM_HANDLE h, const WAVEFORMATEX* pcmFormat), (h, pcmFormat))                \
  X(int, SendAudioIn, (IPCAM_HANDLE h, const char* pcm, int length), (h, pcm, length))                 \
  X(int, AudioIn_Deinit, (IPCAM_HANDLE h), (h))

#define IPCAM_DECLARE_FUNCTION(result, name, params, args) \
  IPCAM_API result Dorn_Cam_##name params;                 \
  IPCAM_API result DOEM_Cam_##name params;
IPCAM_SDK_FUNCTIONS(IPCAM_DECLARE_FUNCTION)
#undef IPCAM_DECLARE_FUNCTION

// The H.264 name of Dorn_Cam_GetMPEG4Frame.
IPCAM_API bool DOEM_Cam_GetH264Frame(_tagCamFrame* frame);

// Codes the exports give besides 0.
inline constexpr int kCamMaxChannels = 1024;
inline constexpr int kCamErrorNoCamera = -1;
inline constexpr int kCamErrorPort = -2;
inline constexpr int kCamErrorMode = -3;
inline constexpr int kCamErrorTooMany = -101;
