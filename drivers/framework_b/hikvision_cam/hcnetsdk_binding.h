// hikvision_cam's use of the maker's SDK library (talk-back only): loaded from the driver's own
// folder with the first device object and unloaded after the last.
#pragma once

#include <string>

#include "hcnetsdk/hcnetsdk.h"

namespace hikvision {

// The exports the driver calls; null members when the library or an export is missing.
struct HcNetSdk {
  decltype(&NET_DVR_Login_V30) login = nullptr;
  decltype(&NET_DVR_StartVoiceCom_MR_V30) startVoice = nullptr;
  decltype(&NET_DVR_VoiceComSendData) send = nullptr;
  decltype(&NET_DVR_StopVoiceCom) stopVoice = nullptr;
  decltype(&NET_DVR_Logout_V30) logout = nullptr;
  bool Usable() const { return login && startVoice && send && stopVoice && logout; }
};

// One more live device object: the first loads the library at path and calls NET_DVR_Init. The
// table stays valid until the matching ReleaseSdk.
const HcNetSdk& AcquireSdk(const std::string& path);
// One live device object fewer: the last calls NET_DVR_Cleanup and unloads the library.
void ReleaseSdk();

}  // namespace hikvision
