// The maker's SDK library nvssdk.so that fine_cam_v2 loads from "FineSDK_V2/" beside itself, and
// the PTZ protocol libraries "FineSDK_V2/DeviceDll/<device type>.so": the exports the driver calls,
// with the values it relies on.
#pragma once

#include <cstddef>
#include <cstdint>

#define NVSSDK_EXPORT __attribute__((visibility("default")))

// The video parameters of a channel: four 16-bit values and ten bytes the driver keeps as read.
struct NvsVideoPara {
  uint16_t brightness, hue, contrast, saturation;
  uint8_t reserved[10];
};
static_assert(sizeof(NvsVideoPara) == 18);

// The command record of a protocol library's GetControlCode: the inputs, then the bytes to send.
struct FinePtzCommand {
  int32_t address;
  int32_t preset;
  int32_t pan;
  int32_t tilt;
  uint8_t bytes[256];
  int32_t length;
};
static_assert(offsetof(FinePtzCommand, preset) == 4);
static_assert(offsetof(FinePtzCommand, pan) == 8);
static_assert(offsetof(FinePtzCommand, tilt) == 12);
static_assert(offsetof(FinePtzCommand, bytes) == 16);
static_assert(offsetof(FinePtzCommand, length) == 272);
static_assert(sizeof(FinePtzCommand) == 276);

// The SDK's notifications (the driver's do nothing).
using NvsNotify = void (*)(int32_t id, int32_t code, void* data, void* user);

inline constexpr size_t kNvsDeviceTypeSize = 64;
inline constexpr size_t kNvsComFormatSize = 32;

extern "C" {
NVSSDK_EXPORT int32_t NetClient_SetNotifyFunction_V4(NvsNotify main, NvsNotify alarm, NvsNotify parse, NvsNotify com,
                                                     NvsNotify proxy);
NVSSDK_EXPORT int32_t NetClient_Startup_V4(int32_t serverPort, int32_t clientPort, int32_t flags);
// A login id; negative: no login.
NVSSDK_EXPORT int32_t NetClient_LogonEx(const char* proxy, const char* address, const char* user,
                                        const char* password, const char* productId, int32_t port,
                                        const char* charset);
NVSSDK_EXPORT int32_t NetClient_Logoff(int32_t login);
// 0 when the record was filled / applied.
NVSSDK_EXPORT int32_t NetClient_GetVideoPara(int32_t login, int32_t channel, NvsVideoPara* para);
NVSSDK_EXPORT int32_t NetClient_SetVideoPara(int32_t login, int32_t channel, const NvsVideoPara* para);
// 0 when the voice channel started.
NVSSDK_EXPORT int32_t NetClient_TalkStart(int32_t login, int32_t mode);
// 0 or more when accepted.
NVSSDK_EXPORT int32_t NetClient_InputTalkingdata(const uint8_t* data, int32_t size);
NVSSDK_EXPORT int32_t NetClient_TalkEnd(int32_t login);
// type: kNvsDeviceTypeSize bytes; format: kNvsComFormatSize bytes.
NVSSDK_EXPORT int32_t NetClient_GetDeviceType(int32_t login, int32_t channel, int32_t* comPort, int32_t* address,
                                              char* type);
NVSSDK_EXPORT int32_t NetClient_GetComFormat(int32_t login, int32_t comPort, char* format, int32_t* mode);
// 0 with the value written (kind 1: the channel's kind, 2 a digital channel).
NVSSDK_EXPORT int32_t NetClient_GetChannelProperty(int32_t login, int32_t channel, int32_t kind, void* value,
                                                   int32_t size);
// 0 when sent.
NVSSDK_EXPORT int32_t NetClient_DigitalChannelSend(int32_t login, int32_t channel, const uint8_t* bytes, int32_t size);
NVSSDK_EXPORT int32_t NetClient_ComSend(int32_t login, const uint8_t* bytes, int32_t size, int32_t comPort);
NVSSDK_EXPORT int32_t NetClient_DeviceCtrlEx(int32_t login, int32_t channel, int32_t code, int32_t first,
                                             int32_t second, int32_t reserved);

// A protocol library's one export: 1 when it wrote the command's bytes into the record.
NVSSDK_EXPORT int32_t GetControlCode(int32_t code, FinePtzCommand* command);
}

// Tests: the stand-in reads its script at each call from the file the first variable names, one
// item a line: "refuse-login", "device-type <text>", "control-mode <n>", "channel-kind <n>",
// "fail-get-video", "fail-set-video", "fail-talk-start", "fail-input <n>" (the n-th input counted
// from 1), "fail-send"; it appends one line per call to the file the second names (passwords never
// written). The protocol libraries write "code=<c> addr=<a> preset=<p> pan=<x> tilt=<y>".
inline constexpr const char* kNvsSdkScriptEnv = "NVSSDK_SCRIPT";
inline constexpr const char* kNvsSdkLogEnv = "NVSSDK_LOG";
