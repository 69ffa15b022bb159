// The maker group's device-seeker library dorn_seeker.so that dorn_cam searches the LAN with: one
// search at a time between an init and a deinit, then the count, ports and addresses it found.
#pragma once

#include <cstdint>

#define DORN_SEEKER_EXPORT __attribute__((visibility("default")))

// The stand-in's script: the file this environment variable names (see outside/dorn_seeker/).
inline constexpr const char* kDornSeekerConfigEnv = "DORN_SEEKER_CONFIG";
// The address texts the callers' buffers hold, the NUL included.
inline constexpr int kDornSeekerAddressBytes = 64;

extern "C" {
DORN_SEEKER_EXPORT int32_t DOEM_Seeker_Init();
// Searches; nonzero when the search ran (then the calls below tell what it found), 0 when it failed.
DORN_SEEKER_EXPORT int32_t DOEM_Seeker_Search(int32_t option);
// The number of devices the last search found.
DORN_SEEKER_EXPORT int32_t DOEM_Seeker_GetCounts();
// The HTTP port of device index; -1 for an index the search did not give.
DORN_SEEKER_EXPORT int32_t DOEM_Seeker_GetPort(int32_t index);
// Writes the dotted address of device index into text (kDornSeekerAddressBytes at most, NUL
// included; an empty text for an index the search did not give); 1 when there was one, else 0.
DORN_SEEKER_EXPORT int32_t DOEM_Seeker_GetIPString(int32_t index, char* text);
// Forgets the last search.
DORN_SEEKER_EXPORT int32_t DOEM_Seeker_Deinit();
}
