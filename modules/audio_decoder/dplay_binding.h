// The process-wide DPlay_SDK.so of the audio decoder filters: loaded with the first filter object,
// whose creation starts the player, and released with the last, whose destruction ends it.
#pragma once

#include "dplay_sdk/dplay_sdk.h"

namespace audio_decoder {

// The library's converter calls; NULL when the library is missing.
struct DPlay {
  decltype(&DOEM_Play_AudioConvert_Init) convertInit = nullptr;
  decltype(&DOEM_Play_ConvertAudioData) convert = nullptr;
  decltype(&DOEM_Play_AudioConvert_Deinit) convertDeinit = nullptr;
};

// Counts a filter object: the first loads DPlay_SDK.so from the module's folder and calls
// DOEM_Play_Init and DOEM_Play_CreatePlayer. Any thread.
void AcquirePlayer();
// The converter calls, valid while the caller's count is held.
DPlay CurrentPlayer();
// Uncounts one: the last calls DOEM_Play_DestoryPlayer and DOEM_Play_Deinit and unloads it.
void ReleasePlayer();

}  // namespace audio_decoder
