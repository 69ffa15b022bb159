// The maker's SDK library KMpeg4.so that acti_cam loads from its own folder for serial PTZ: the
// thirteen exports the driver calls, the two blocks it hands over, and the results it relies on
// ("true" is a nonzero low byte of a result).
#pragma once

#include <cstddef>
#include <cstdint>

#define KMPEG4_EXPORT __attribute__((visibility("default")))

// A session of the library; 0 is none.
using KHANDLE = intptr_t;

inline constexpr size_t kKMediaConfigSize = 468;
inline constexpr size_t kKPtzProtocolSize = 584;
// Offsets of the media configuration block (little-endian 32-bit numbers, NUL-terminated texts).
inline constexpr size_t kKMediaKindOffset = 0;     // 5
inline constexpr size_t kKMediaFlagOffset = 4;     // one byte, 0
inline constexpr size_t kKMediaAddressOffset = 8;  // up to the user
inline constexpr size_t kKMediaUserOffset = 296;
inline constexpr size_t kKMediaPasswordOffset = 360;
inline constexpr size_t kKMediaPortsOffset = 424;  // register, video, control, 5000, search 1, search 2, HTTP, 7070
// Offsets of the PTZ protocol block.
inline constexpr size_t kKProtocolKindOffset = 0;  // 2
inline constexpr size_t kKProtocolPathOffset = 68;
inline constexpr size_t kKProtocolAddressOffset = 580;

// Where the stand-in reports its calls: a TCP port of 127.0.0.1 in this variable (tests only).
inline constexpr const char* kKMpeg4RecorderEnv = "NETDEV_KMPEG4_RECORDER";

extern "C" {
using PFN_KOpenInterface = KHANDLE (*)();
using PFN_KSetMediaConfig = int32_t (*)(KHANDLE, const uint8_t* mediaConfig);
using PFN_KConnect = int32_t (*)(KHANDLE);
using PFN_KSendRS232Setting = void (*)(KHANDLE, uint8_t settings, uint8_t baudCode, int32_t reserved);
using PFN_KEnablePTZProtocol = int32_t (*)(KHANDLE, int32_t enable);
using PFN_KPTZLoadProtocol = void (*)(KHANDLE, const uint8_t* protocol);
using PFN_KPTZMove = int32_t (*)(KHANDLE, int32_t address, int32_t speed, int32_t direction);
using PFN_KPTZZoom = int32_t (*)(KHANDLE, int32_t address, int32_t speed, int32_t direction);
using PFN_KPTZFocus = int32_t (*)(KHANDLE, int32_t address, int32_t direction);
using PFN_KPTZIris = int32_t (*)(KHANDLE, int32_t address, int32_t speed, int32_t direction);
using PFN_KPTZPreset = int32_t (*)(KHANDLE, int32_t address, int32_t preset, int32_t action);
using PFN_KDisconnect = void (*)(KHANDLE);
using PFN_KCloseInterface = void (*)(KHANDLE);
}
