// The maker's four SDK libraries that sony_cam loads from its own folder: stream reception
// (sncstrm.so), device discovery (sncatdcv.so), camera handles and network settings (snccore.so)
// and image settings over the camera's CGI (snccgiw.so). The records, callbacks and exports the
// driver uses, with the values it relies on; the names the driver binds without calling are
// listed in the libraries' name lists (the stand-ins export them all).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#define SNCSDK_EXPORT __attribute__((visibility("default")))

// An address record of the discovery and the address conversions: IPv4 in its first four bytes.
struct SncIpAddress {
  uint8_t v4[4];
  uint8_t reserved[16];
};
static_assert(sizeof(SncIpAddress) == 20);

// The network settings of a camera handle (snccSetNetwork): address text, HTTP port, and the
// login of at most 16 characters each.
struct SncNetworkSetting {
  char address[260];
  uint16_t httpPort;
  uint8_t reserved1[264];
  uint8_t useLogin;  // 1
  char user[17];
  char password[17];
  uint8_t reserved2[15];
};
static_assert(offsetof(SncNetworkSetting, httpPort) == 260);
static_assert(offsetof(SncNetworkSetting, useLogin) == 526);
static_assert(offsetof(SncNetworkSetting, user) == 527);
static_assert(offsetof(SncNetworkSetting, password) == 544);
static_assert(sizeof(SncNetworkSetting) == 576);

// One device of a discovery.
struct SncFoundDevice {
  SncIpAddress address;
  uint16_t port;
  uint8_t reserved1[2];
  char model[64];
  uint8_t reserved2[40];
};
static_assert(offsetof(SncFoundDevice, port) == 20);
static_assert(offsetof(SncFoundDevice, model) == 24);
static_assert(sizeof(SncFoundDevice) == 128);

// Video kinds of a frame record.
enum SncVideoKind : uint32_t { kSncJpeg = 1, kSncMpeg4 = 2, kSncH264 = 3 };

// One coded video frame (the pointer takes the native width; every field after it moves by it).
struct SncVideoFrame {
  const uint8_t* data;
  uint32_t length;
  uint32_t kind;  // SncVideoKind
  uint32_t width;
  uint32_t height;
  uint8_t reserved1[32];
  uint16_t frameRate;
  char timeStamp[46];  // decimal text
  uint8_t keyFrame;
  uint8_t reserved2[7];
};
static_assert(offsetof(SncVideoFrame, length) == sizeof(void*));
static_assert(offsetof(SncVideoFrame, kind) == sizeof(void*) + 4);
static_assert(offsetof(SncVideoFrame, width) == sizeof(void*) + 8);
static_assert(offsetof(SncVideoFrame, height) == sizeof(void*) + 12);
static_assert(offsetof(SncVideoFrame, frameRate) == sizeof(void*) + 48);
static_assert(offsetof(SncVideoFrame, timeStamp) == sizeof(void*) + 50);
static_assert(offsetof(SncVideoFrame, keyFrame) == sizeof(void*) + 96);

// One coded audio frame.
struct SncAudioFrame {
  const uint8_t* data;
  uint32_t length;
  uint32_t reserved;
};
static_assert(offsetof(SncAudioFrame, length) == sizeof(void*));

// The range of an image setting.
struct SncRange {
  int32_t min;
  int32_t max;
};

// Frames of a started handle, on the library's thread: both records every time, the one that
// carries nothing with length 0.
using SncFrameCallback = void (*)(const SncVideoFrame* video, const SncAudioFrame* audio, void* user);
// One found device of a discovery, on the caller's thread; nonzero continues the discovery.
using SncFoundCallback = int32_t (*)(const SncFoundDevice* device, void* user);

// The message window of sncSetMessageEnd: a SOCK_SEQPACKET socket the library posts one
// SncWindowMessage to when the handle's stream ends (this platform's window handle).
using SncWindow = int32_t;
struct SncWindowMessage {
  uint32_t message;
  uint32_t wParam;
  int64_t lParam;
};
static_assert(sizeof(SncWindowMessage) == 16);

extern "C" {
// ---- snccore ----
SNCSDK_EXPORT int32_t sncOpenCameraHandle();  // a handle, -1 on failure
SNCSDK_EXPORT void sncCloseCameraHandle(int32_t handle);
SNCSDK_EXPORT void sncCloseAllCameraHandle();
SNCSDK_EXPORT int32_t snccSetNetwork(int32_t handle, const SncNetworkSetting* setting);  // 0 on success
SNCSDK_EXPORT int32_t snccGetNetworkSetting(int32_t handle, SncNetworkSetting* setting);
SNCSDK_EXPORT int32_t snccString2IpAddress(const char* text, SncIpAddress* out);
SNCSDK_EXPORT int32_t snccIpAddress2String(const SncIpAddress* address, char* out, int32_t size, int32_t* length);

// ---- sncstrm ----
SNCSDK_EXPORT int32_t sncInitialize(int32_t handle);
SNCSDK_EXPORT int32_t sncFinalize(int32_t handle);
SNCSDK_EXPORT void sncCloseAllHandle();
SNCSDK_EXPORT int32_t sncSetVideoInstance(int32_t handle, int32_t instance);
SNCSDK_EXPORT int32_t sncEnableVideoStream(int32_t handle, int32_t on);
SNCSDK_EXPORT int32_t sncEnableAudioStream(int32_t handle, int32_t on);
SNCSDK_EXPORT int32_t sncEnableVideoDecode(int32_t handle, int32_t on);
SNCSDK_EXPORT int32_t sncEnableAudioDecode(int32_t handle, int32_t on);
SNCSDK_EXPORT int32_t sncSetCallBack(int32_t handle, int32_t kind, SncFrameCallback callback, void* user);
SNCSDK_EXPORT int32_t sncSetMessageEnd(int32_t handle, SncWindow window, uint32_t message, int64_t lParam);
// Starts reception on a thread of the library (a started one is stopped first).
SNCSDK_EXPORT int32_t sncStart(int32_t handle);
// Stops reception: no callback and no message after it returns (on the library's own thread it
// only asks).
SNCSDK_EXPORT int32_t sncStop(int32_t handle);

// ---- sncatdcv ----
// Calls back once per device on the caller's thread and returns when the discovery is over.
SNCSDK_EXPORT int32_t sncdSyncDiscover(SncFoundCallback callback, void* user, const SncIpAddress* adapter,
                                       int32_t flags);

// ---- snccgiw ----
SNCSDK_EXPORT int32_t sncwOpenCamera(int32_t handle);
SNCSDK_EXPORT int32_t sncwCloseCamera(int32_t handle);
SNCSDK_EXPORT int32_t sncwOptionsBrightness(int32_t handle, SncRange* range);
SNCSDK_EXPORT int32_t sncwOptionsContrast(int32_t handle, SncRange* range);
SNCSDK_EXPORT int32_t sncwOptionsSaturation(int32_t handle, SncRange* range);
SNCSDK_EXPORT int32_t sncwGetBrightness(int32_t handle, int32_t* value);
SNCSDK_EXPORT int32_t sncwGetContrast(int32_t handle, int32_t* value);
SNCSDK_EXPORT int32_t sncwGetSaturation(int32_t handle, int32_t* value);
SNCSDK_EXPORT int32_t sncwSetBrightness(int32_t handle, int32_t value);
SNCSDK_EXPORT int32_t sncwSetContrast(int32_t handle, int32_t value);
SNCSDK_EXPORT int32_t sncwSetSaturation(int32_t handle, int32_t value);
}

// The message sncSetMessageEnd is given.
inline constexpr uint32_t kSncStreamEndMessage = 0x8100;

// The names each library is bound by, in binding order.
inline constexpr const char* kSncStreamNames[] = {
    "sncGetLibraryVersion", "sncOpenHandle", "sncCloseHandle", "sncCloseAllHandle", "sncGetCurrentFrameNum",
    "sncResetAudioMemory", "sncSetFrameRate", "sncSetVideoDecConvertType", "sncGetVideoDecColorType",
    "sncStepFrame", "sncSetPause", "sncSetCallBack", "sncSetRawDataType", "sncSetVideoDecodeOpt",
    "sncSetMessageDecodeFinish", "sncSetMessageSplitFinish", "sncSetMessageEnd", "sncEnableVideoStream",
    "sncEnableAudioStream", "sncEnableVideoDecode", "sncEnableAudioDecode", "sncEnableVideoPlay",
    "sncEnableAudioPlay", "sncStart", "sncStop", "sncGetVideoCodecInfo", "sncGetAudioCodecInfo",
    "sncGetCurrentDecVideo", "sncGetCurrentRawVideo", "sncGetCurrentDecAudio", "sncGetCurrentRawAudio",
    "sncSetAudioVolume", "sncGetAudioVolume", "sncSetAudioMute", "sncGetAudioMute", "sncCreateScreen",
    "sncSetScreenPos", "sncGetScreenHandle", "sncSetNetwork", "sncGetNetworkSetting", "sncSetStreamProtocol",
    "sncSetUDPMulticastMode", "sncGetUDPMulticastMode", "sncSetVideoCodec", "sncSetJPEGInterval",
    "sncGetCameraInfo", "sncSendCGICommand", "sncSetMemory", "sncGetMemorySetting", "sncWriteVideoStream",
    "sncWriteAudioStream", "sncInitialize", "sncFinalize", "sncFinalizeAll", "sncSetMessageChangeImageSize",
    "sncSetMessageStartRender", "sncSetSuperImpose", "sncSetMouseDrawType", "sncGetMouseDrawType",
    "sncGetDrawFrame", "sncCheckAudioDevice", "sncSetVideoInstance", "sncSetDrawObject", "sncSetRenderingType",
    "sncSetEffectiveArea", "sncSearchEdgeStream", "sncGetEdgeSearchInfo", "sncDeleteEdgeStream",
    "sncSetEdgePlayback", "sncSetEdgePlaybackRange", "sncSetEdgePlaybackSpeed", "sncGetEdgePlaybackCurrentTime"};
static_assert(std::size(kSncStreamNames) == 72);
inline constexpr const char* kSncDiscoveryNames[] = {
    "sncdGetAdapterProfileList", "sncdReleaseAdapterProfileList", "sncdAsyncDiscoverStop",
    "sncdAsyncDiscoverStart", "sncdAsyncDiscoverReStart", "sncdAsyncDiscoverLockList",
    "sncdAsyncDiscoverUnLockList", "sncdAsyncDiscoverList", "sncdReleaseAsyncDiscoverList", "sncdSyncDiscover",
    "sncdSetNetworkInformation", "sncdSetDeviceDateTime", "sncdRebootDevice"};
static_assert(std::size(kSncDiscoveryNames) == 13);
inline constexpr const char* kSncCoreNames[] = {
    "snccIpAddress2String", "snccMacAddress2String", "snccString2IpAddress", "snccString2MacAddress",
    "sncOpenCameraHandle", "sncCloseCameraHandle", "sncCloseAllCameraHandle", "snccSetNetwork",
    "snccGetNetworkSetting", "snccSetMemory", "snccGetMemorySetting", "snccGetLibraryVersion", "snccSetSSLInfo",
    "snccGetSSLInfoSetting", "snccSetSSLMode", "snccGetSSLMode"};
static_assert(std::size(kSncCoreNames) == 16);
// snccgiw's: the ones the driver calls.
inline constexpr const char* kSncCgiNames[] = {
    "sncwOpenCamera", "sncwCloseCamera", "sncwOptionsBrightness", "sncwOptionsContrast", "sncwOptionsSaturation",
    "sncwGetBrightness", "sncwGetContrast", "sncwGetSaturation", "sncwSetBrightness", "sncwSetContrast",
    "sncwSetSaturation"};

// Tests: the stand-ins read their script (one word a line: "fail-cgiw" fails every image call,
// "range <min> <max>" sets the image ranges) from the file the first variable names, and the
// discovery lists the devices of the file the second names ("<address> <port> <model>" a line);
// every call the driver makes is appended to the file the third names (passwords never written).
// The stream library fetches its frames from the camera's HTTP port (kSncStreamPath with
// "?instance=<n>"): after the reply's head, records of kSncRecordHeaderSize bytes and their data.
inline constexpr const char* kSncSdkScriptEnv = "SNCSDK_SCRIPT";
inline constexpr const char* kSncSdkDevicesEnv = "SNCSDK_DEVICES";
inline constexpr const char* kSncSdkLogEnv = "SNCSDK_LOG";
inline constexpr const char* kSncStreamPath = "/sncstrm/stream";
// Record head: "SNCF", type (1 video, 2 audio), kind, key-frame flag, 0, width, height, frame rate
// (16 bits each, little-endian), 0 (16 bits), data length (32 bits).
inline constexpr size_t kSncRecordHeaderSize = 20;
inline constexpr uint32_t kSncMaxRecord = 4u << 20;
