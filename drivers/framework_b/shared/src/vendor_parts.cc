#include "fwb_shared/vendor_parts.h"

#include <cstring>

namespace fwbshared {

void FillSdkPtzCapabilities(_tagPTZINFO* info, int presets) {
  std::memset(info->caps, 0, sizeof info->caps);
  for (int i : {0, 1, 2, 3, 4, 5, 6, 8}) info->caps[i] = 1;
  info->panSpeedMin = info->tiltSpeedMin = 0;
  info->panSpeedMax = info->tiltSpeedMax = 100;
  info->panSpeedDefault = info->tiltSpeedDefault = 50;
  info->presetCount = presets;
}

void FillTalkFormat(uint16_t tag, WAVEFORMATEX* wave, AM_MEDIA_TYPE* type) {
  *wave = WAVEFORMATEX{.wFormatTag = tag, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 16000,
                       .nBlockAlign = 2, .wBitsPerSample = 16, .cbSize = 0};
  *type = AM_MEDIA_TYPE{};
  type->majortype = MEDIATYPE_Audio;
  // The wave subtypes: the tag in the first field of the base GUID.
  type->subtype = MEDIASUBTYPE_PCM;
  type->subtype.Data1 = tag;
  type->bTemporalCompression = 0;
  type->formattype = FORMAT_WaveFormatEx;
  type->cbFormat = sizeof(WAVEFORMATEX);
  type->pbFormat = reinterpret_cast<BYTE*>(wave);
}

}  // namespace fwbshared
