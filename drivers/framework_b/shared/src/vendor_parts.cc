#include "fwb_shared/vendor_parts.h"

#include <cstring>

#include "common/audio_format.h"
#include "common/ptz_record.h"

namespace fwbshared {

namespace {
// The motions, iris and focus of the makers' SDKs, speeds 0 to 100.
constexpr netdev::PtzRecord kSdkPtz{
    .caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, 6, PTZ_CAP_FOCUS}), .pan = {0, 100, 50}, .tilt = {0, 100, 50}};
}  // namespace

void FillSdkPtzCapabilities(_tagPTZINFO* info, int presets) {
  netdev::PtzRecord record = kSdkPtz;
  record.presets = presets;
  netdev::WritePtzInfo(record, info);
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
