// The plain function interface between vplg_cam and the OEM sub-plug-ins it hosts ("RQPLG_<name>.so"
// in the host's plug-in folder): the records that cross it, the callbacks, the codes and the type
// of every entry point, resolved by name. Every entry with a result answers 0 for success.
//
// Threads: a sub-plug-in calls the frame and status callbacks on threads of its own, which run
// until RQPLG_SRV_Disconnect (or RQPLG_SRV_Delete) returns; after that no callback comes.
// RQPLG_SRV_Disconnect may be called from inside one of the object's own callbacks: it then stops
// the stream without waiting for the calling thread, which ends once the callback returns
// (RQPLG_SRV_Delete, made on another thread later, joins it). The driver never calls
// RQPLG_SRV_Delete or unloads a library on one of the library's own threads.
#pragma once

#include <cstddef>
#include <cstdint>

// Filled with zeros before the texts are copied in, each cut to its field.
struct _tagPluginConnectInfo {
  int32_t port;          // the device's HTTP port
  char address[256];     // at most 255 characters
  char user[64];         // at most 63 characters
  char password[64];     // at most 63 characters
};
static_assert(offsetof(_tagPluginConnectInfo, port) == 0);
static_assert(offsetof(_tagPluginConnectInfo, address) == 4);
static_assert(offsetof(_tagPluginConnectInfo, user) == 260);
static_assert(offsetof(_tagPluginConnectInfo, password) == 324);
static_assert(sizeof(_tagPluginConnectInfo) == 388);

// Zeroed by the driver before RQPLG_PTZ_InitDevice fills it.
struct _tagPluginPTZCaps {
  uint8_t flags[10];  // the host's PTZ capability flags 0 to 9
  uint8_t autopan;    // autopan start and stop
  uint8_t reset;
  int32_t panSpeedMin, panSpeedMax, panSpeedDefault;
  int32_t tiltSpeedMin, tiltSpeedMax, tiltSpeedDefault;
  int32_t presetCount;
  const char* text;   // handed to the host as its PTZ record's text pointer; owned by the sub-plug-in
};
static_assert(offsetof(_tagPluginPTZCaps, autopan) == 10);
static_assert(offsetof(_tagPluginPTZCaps, reset) == 11);
static_assert(offsetof(_tagPluginPTZCaps, panSpeedMin) == 12);
static_assert(offsetof(_tagPluginPTZCaps, tiltSpeedMin) == 24);
static_assert(offsetof(_tagPluginPTZCaps, presetCount) == 36);
static_assert(offsetof(_tagPluginPTZCaps, text) == 40);
static_assert(sizeof(_tagPluginPTZCaps) == 48);

namespace rqplg {

using ConnectInfo = _tagPluginConnectInfo;
using PtzCaps = _tagPluginPTZCaps;

// The opaque object handle of a service (pointer-sized; null is none).
using Handle = void*;

// The version a sub-plug-in must report to be used.
inline constexpr unsigned char kVersionMajor = 1;
inline constexpr unsigned char kVersionMinor = 0;


// Media types of the frame callback.
enum MediaType : int {
  kMediaMjpeg = 0,
  kMediaMpeg4 = 1,
  kMediaH264 = 2,
  kMediaPcm = 0x100,
  kMediaG711 = 0x200,
  kMediaG711Mu = 0x300,
};
// Video kinds of RQPLG_SRV_GetVideoConfig (any other value is Motion JPEG).
enum VideoKind : int { kVideoMpeg4 = 1, kVideoH264 = 2 };
// The frame type of audio frames; video frames are 0 (key frame) or 1.
inline constexpr int kFrameAudio = 3;

// Commands of RQPLG_PTZ_SendCommand: (command, value).
enum PtzCommand : int {
  kPtzPanLeft = 1,
  kPtzPanRight = 2,
  kPtzTiltUp = 3,
  kPtzTiltDown = 4,
  kPtzSetPreset = 5,   // value: the preset number, 1-based
  kPtzGotoPreset = 6,  // value: the preset number, 1-based
  kPtzZoomIn = 7,
  kPtzZoomOut = 8,
  kPtzFocusFar = 9,
  kPtzFocusNear = 10,
  kPtzFocusAutoOn = 11,
  kPtzFocusAutoOff = 12,
  kPtzIrisOpen = 13,
  kPtzIrisClose = 14,
  kPtzIrisAutoOn = 15,
  kPtzIrisAutoOff = 16,
  kPtzAutopanStart = 17,
  kPtzAutopanStop = 18,
  kPtzReset = 19,
  kPtzPanSpeed = 20,   // value: the speed, within the pan range of the caps
  kPtzTiltSpeed = 21,  // value: the speed, within the tilt range
};

// (context given at registration, mediaType, frameType, time stamp in 100-ns units low half and
// high half, length, frames per second, width, height, data valid until the call returns).
using FrameCallback = void (*)(void* context, int mediaType, int frameType, uint32_t timeLow, uint32_t timeHigh,
                               int32_t length, int frameRate, int width, int height, char* data);
// (context, a host status code passed on unchanged).
using StatusCallback = void (*)(void* context, int code);

extern "C" {
using GetVersionFn = void (*)(unsigned char* major, unsigned char* minor);

using CreateFn = int (*)(Handle* out);
using DeleteFn = void (*)(Handle* inout);
using HandleFn = int (*)(Handle h);
using CountFn = int (*)(Handle h, int* count);

using SrvGetSupportedModelInfoFn = int (*)(Handle h, int index, char model[128]);
using SeekerSearchFn = int (*)(Handle h, int mode);
using SeekerGetSearchedDevInfoFn = int (*)(Handle h, int index, char address[32], int* port, char model[32]);
using SrvConnectFn = int (*)(Handle h, ConnectInfo* info);
using SrvGetModelNameFn = int (*)(Handle h, char name[256], char text[256]);
using SrvSetProfileNameFn = int (*)(Handle h, const char* profileName);
// transport: 0 UDP, 1 RTSP over TCP, 2 HTTP tunnel, -1 other.
using SrvSetProtocolFn = int (*)(Handle h, int transport);
using SrvStartRecieveFn = int (*)(Handle h, FrameCallback frame, StatusCallback status, void* context);
using SrvGetVideoConfigFn = int (*)(Handle h, int* kind, int* frameRate, int* width, int* height);
using SrvGetAudioConfigFn = int (*)(Handle h, int* codec, int* channels, int* sampleRate, int* bitsPerSample,
                                    int* bitRate);
// Image properties: 0 brightness, 1 contrast, 2 saturation, 3 hue.
using SrvGetVideoProcAmpRangeFn = int (*)(Handle h, int property, int32_t* min, int32_t* max, int32_t* step,
                                          int32_t* def);
using SrvGetVideoProcAmpFn = int (*)(Handle h, int property, int32_t* value);
using SrvSetVideoProcAmpFn = int (*)(Handle h, int property, int32_t value);
using SrvEnableAudioOutFn = int (*)(Handle h, int enable);
using SrvSendAudioOutFn = int (*)(Handle h, int32_t length, char* data);

using PtzInitDeviceFn = int (*)(Handle h, ConnectInfo* info, PtzCaps* caps);
using PtzSendCommandFn = int (*)(Handle h, int command, int value);

using DioInitDeviceFn = int (*)(Handle h, ConnectInfo* info);
using DioGetCountOfDioPortsFn = int (*)(Handle h, int* inputs, int* outputs);
using DioGetStatusFn = int (*)(Handle h, int index, int* state);
using DioSetDoStatusFn = int (*)(Handle h, int index, int state);

using ProfileInitDeviceFn = int (*)(Handle h, ConnectInfo* info);
using ProfileIndexSizeFn = int (*)(Handle h, int index, int* size);  // sizes count the NUL
using ProfileIndexTextFn = int (*)(Handle h, int index, char* text, int size);
using ProfileSetProfileFn = int (*)(Handle h, int index, const char* settings);
using ProfileCapSizeFn = int (*)(Handle h, int index, int selector, int* size);
using ProfileCapFn = int (*)(Handle h, int index, int selector, char* text, int size);
}

}  // namespace rqplg
