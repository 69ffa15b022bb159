// The audio record a driver hands the host: codec and wave format in one step.
#pragma once

#include "devbase/netdev_types.h"

namespace netdev {

// G.711 mu-law, mono, 8 kHz, as the cameras describe it (an 18-byte extension size, no extension).
inline constexpr WAVEFORMATEX kMuLaw8kHz{.wFormatTag = 7, .nChannels = 1, .nSamplesPerSec = 8000,
                                         .nAvgBytesPerSec = 8000, .nBlockAlign = 1, .wBitsPerSample = 8,
                                         .cbSize = 18};

// Sets the record's codec and wave format; the extension bytes after the format stay the caller's.
inline void SetAudioFormat(_tagAudioParams* audio, CODEC_TYPE codec, const WAVEFORMATEX& format) {
  audio->codec = codec;
  audio->wfx = format;
}

}  // namespace netdev
