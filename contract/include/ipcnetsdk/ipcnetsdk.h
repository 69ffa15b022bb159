// The maker's SDK library ipcnetsdk.so that superview_cam loads from its own folder for the image
// values: the exports the driver calls, with the values it relies on.
#pragma once

#include <cstdint>

#define IPCNETSDK_EXPORT __attribute__((visibility("default")))

// The parameter record of commands 10 (read) and 11 (write); the driver uses three fields.
inline constexpr int kIpcParamSize = 84;
inline constexpr int kIpcSaturationOffset = 16, kIpcBrightnessOffset = 20, kIpcContrastOffset = 28;

extern "C" {
IPCNETSDK_EXPORT int NETSDK_Init();
IPCNETSDK_EXPORT int NETSDK_Cleanup();
// A login handle, 0 on failure.
IPCNETSDK_EXPORT int32_t NETSDK_LoginIPC(const char* address, int32_t port, const char* user, const char* password,
                                         int32_t, int32_t);
IPCNETSDK_EXPORT int NETSDK_LogoutIPC(int32_t handle);
// Nonzero when the block was filled (*size holds its size on entry).
IPCNETSDK_EXPORT int NETSDK_GetParam(int32_t handle, int32_t command, int32_t, int32_t, int32_t, void* block,
                                     int32_t* size, int32_t timeoutMs);
// Nonzero when applied.
IPCNETSDK_EXPORT int NETSDK_SetParam(int32_t handle, int32_t command, int32_t, int32_t, const void* block,
                                     int32_t size, int32_t timeoutMs);
}

// Tests: the stand-in reads its script ("refuse-login", "refuse-get", "refuse-set", one a line)
// from the file this variable names, at each call, appends one line per call to the file the
// second names, and keeps one parameter block for all logins.
inline constexpr const char* kIpcNetSdkScriptEnv = "IPCNETSDK_SCRIPT";
inline constexpr const char* kIpcNetSdkLogEnv = "IPCNETSDK_LOG";
