// The LAN search library dhnetsdk.so that intelbras_cam loads from its own folder: a start, one
// search that fills a buffer with fixed records of the devices that answered, and a clean-up.
#pragma once

#include <cstdint>

#define DHNETSDK_EXPORT __attribute__((visibility("default")))

// One device of a search: its IPv4 address text and its device type text, each NUL-terminated
// within its field; the other bytes are the library's.
inline constexpr int kDhDeviceRecordSize = 156;
inline constexpr int kDhAddressOffset = 0;
inline constexpr int kDhAddressField = 16;
inline constexpr int kDhTypeOffset = 92;
inline constexpr int kDhTypeField = 64;
static_assert(kDhTypeOffset + kDhTypeField == kDhDeviceRecordSize);

// Called when a connection of the library ends (informational; the driver's does nothing).
using PFN_DhDisconnect = void (*)(int64_t handle, char* address, int32_t port, void* user);

extern "C" {
// Starts the library; 1 on success.
DHNETSDK_EXPORT int32_t DhNetSdkStart(PFN_DhDisconnect onDisconnect, void* user);
// Searches the LAN for waitMs at most: the records of the devices found into buffer (size bytes),
// their byte count into *length. 1 on success, 0 on failure (buffer and *length then say nothing).
DHNETSDK_EXPORT int32_t DhNetSdkSearchDevices(char* buffer, int32_t size, int32_t* length, uint32_t waitMs);
// Ends the library.
DHNETSDK_EXPORT void DhNetSdkCleanup();
}

using PFN_DhNetSdkStart = int32_t (*)(PFN_DhDisconnect, void*);
using PFN_DhNetSdkSearchDevices = int32_t (*)(char*, int32_t, int32_t*, uint32_t);
using PFN_DhNetSdkCleanup = void (*)();

// The stand-in's script (a file named by this variable): a line "<address> <type>" per device,
// "fail" (the search fails), "extra <n>" (n bytes past the last whole record are reported too) or
// "length <n>" (this byte count is reported, whatever was written).
inline constexpr const char* kDhNetSdkConfigEnv = "DHNETSDK_CONFIG";
