// fine_cam_v2's use of the maker's SDK library: loaded from "FineSDK_V2/" beside the driver and
// started with the first device object, then kept while the driver library is loaded.
#pragma once

#include <string>

#include "nvssdk/nvssdk.h"

namespace fine {

// The entries the driver calls; a name the library lacks stays null, and the operation that
// would call it fails instead.
struct NvsSdk {
  decltype(&NetClient_SetNotifyFunction_V4) setNotify = nullptr;
  decltype(&NetClient_Startup_V4) startup = nullptr;
  decltype(&NetClient_LogonEx) logon = nullptr;
  decltype(&NetClient_Logoff) logoff = nullptr;
  decltype(&NetClient_GetVideoPara) getVideoPara = nullptr;
  decltype(&NetClient_SetVideoPara) setVideoPara = nullptr;
  decltype(&NetClient_TalkStart) talkStart = nullptr;
  decltype(&NetClient_InputTalkingdata) inputTalk = nullptr;
  decltype(&NetClient_TalkEnd) talkEnd = nullptr;
  decltype(&NetClient_GetDeviceType) getDeviceType = nullptr;
  decltype(&NetClient_GetComFormat) getComFormat = nullptr;
  decltype(&NetClient_GetChannelProperty) getChannelProperty = nullptr;
  decltype(&NetClient_DigitalChannelSend) digitalChannelSend = nullptr;
  decltype(&NetClient_ComSend) comSend = nullptr;
  decltype(&NetClient_DeviceCtrlEx) deviceCtrl = nullptr;
};

// The SDK of the process: the first call loads "<folder>nvssdk.so", looks its entries up and
// starts it (notifications, then the start-up); later calls return the same table. The library
// is unloaded with the driver library, never before: the SDK's callbacks point into the driver.
const NvsSdk& StartSdk(const std::string& folder);

}  // namespace fine
