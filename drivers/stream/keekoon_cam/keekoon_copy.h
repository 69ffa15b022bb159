// The block copy keekoon_cam's key frames use, chosen once from what the processor offers.
#pragma once

#include "keekoon_media.h"

namespace keekoon {

// The processor's answer to a capability code: 22 SSE (or AMD's MMX extensions), 23 MMX, 30 SSE2;
// 1 present, 0 absent (every code on a processor without the identification instruction, and
// every other code). Read once per process.
int QueryCpuCaps(int code);

// SSE and SSE2: the 128-byte block copy; MMX alone: the 64-byte one; neither: none (plain copies).
CopyRoutine ChooseCopyRoutine(int (*caps)(int) = QueryCpuCaps);

}  // namespace keekoon
