// The maker's SDK library hcnetsdk.so that hikvision_cam loads from its own folder for talk-back:
// the exports the driver calls, with the values it relies on.
#pragma once

#include <cstdint>

#define HCNETSDK_EXPORT __attribute__((visibility("default")))

// The audio the camera sends back on a voice-talk channel (handle, data, byte count, audio flag,
// user value); called on a thread of the library's.
using HcVoiceDataCallback = void (*)(int32_t handle, char* data, uint32_t size, uint8_t flag, uint32_t user);

// The device record of a login: 80 bytes the caller zeroes and never reads.
struct HcDeviceInfo {
  uint8_t bytes[80];
};
static_assert(sizeof(HcDeviceInfo) == 80);

extern "C" {
// Start and end of the library's use; their results are not relied on.
HCNETSDK_EXPORT int NET_DVR_Init();
HCNETSDK_EXPORT int NET_DVR_Cleanup();
// A login id, -1 on failure.
HCNETSDK_EXPORT int32_t NET_DVR_Login_V30(const char* address, uint16_t port, const char* user, const char* password,
                                          HcDeviceInfo* info);
// A voice-talk handle, -1 on failure.
HCNETSDK_EXPORT int32_t NET_DVR_StartVoiceCom_MR_V30(int32_t login, uint32_t channel, HcVoiceDataCallback callback,
                                                     uint32_t user);
// Nonzero when sent.
HCNETSDK_EXPORT int NET_DVR_VoiceComSendData(int32_t handle, const char* data, uint32_t size);
HCNETSDK_EXPORT int NET_DVR_StopVoiceCom(int32_t handle);
HCNETSDK_EXPORT int NET_DVR_Logout_V30(int32_t login);
}

// Tests: the stand-in reads its script (one word a line: "refuse-login", "refuse-voice",
// "fail-send <n>" for the n-th send counted from 1) from the file this variable names, at each
// call, and appends one line per call to the file the second one names.
inline constexpr const char* kHcNetSdkScriptEnv = "HCNETSDK_SCRIPT";
inline constexpr const char* kHcNetSdkLogEnv = "HCNETSDK_LOG";
