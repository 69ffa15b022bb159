#include "fwb_shared/vendor_parts.h"

#include <cstring>

#include "common/audio_format.h"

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
  // The mu-law drivers' talk-back numbers under another tag.
  *wave = netdev::kTalkbackMuLaw;
  wave->wFormatTag = tag;
  // The wave subtypes: the tag in the first field of the base GUID.
  GUID subtype = MEDIASUBTYPE_PCM;
  subtype.Data1 = tag;
  *type = netdev::WaveMediaType(wave, subtype);
}

}  // namespace fwbshared
