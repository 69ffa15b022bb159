// The process-wide SDK library of hikvision_cam and its count of live device objects.
#include "hcnetsdk_binding.h"

#include <mutex>

#include "platform/log.h"
#include "platform/module.h"

namespace hikvision {
namespace {

// The lock guards the count, the library and the table, which all device objects of the process
// share.
std::mutex g_lock;
int g_objects = 0;
platform::DynLib* g_library = nullptr;
HcNetSdk g_sdk;
// Its members are all null, so a caller's Usable() is false when the library did not open.
const HcNetSdk kNone;

}  // namespace

const HcNetSdk& AcquireSdk(const std::string& path) {
  std::lock_guard<std::mutex> g(g_lock);
  // The count rises even if loading fails, so each call needs its ReleaseSdk. Loading is tried
  // again only after the count has been back at zero.
  if (g_objects++ == 0) {
    g_library = new platform::DynLib(path);
    if (!g_library->IsOpen()) {
      NETDEV_LOGW("hikvision: talk-back library %s not loaded", path.c_str());
    } else {
      if (auto init = g_library->Function<decltype(&NET_DVR_Init)>("NET_DVR_Init")) init();
      g_sdk.login = g_library->Function<decltype(&NET_DVR_Login_V30)>("NET_DVR_Login_V30");
      g_sdk.startVoice = g_library->Function<decltype(&NET_DVR_StartVoiceCom_MR_V30)>("NET_DVR_StartVoiceCom_MR_V30");
      g_sdk.send = g_library->Function<decltype(&NET_DVR_VoiceComSendData)>("NET_DVR_VoiceComSendData");
      g_sdk.stopVoice = g_library->Function<decltype(&NET_DVR_StopVoiceCom)>("NET_DVR_StopVoiceCom");
      g_sdk.logout = g_library->Function<decltype(&NET_DVR_Logout_V30)>("NET_DVR_Logout_V30");
    }
  }
  return g_library && g_library->IsOpen() ? g_sdk : kNone;
}

void ReleaseSdk() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_objects == 0 || --g_objects > 0) return;
  if (g_library && g_library->IsOpen())
    if (auto cleanup = g_library->Function<decltype(&NET_DVR_Cleanup)>("NET_DVR_Cleanup")) cleanup();
  // The table is emptied before the library is unloaded, so it keeps no pointers into unloaded
  // code.
  g_sdk = HcNetSdk{};
  delete g_library;
  g_library = nullptr;
}

}  // namespace hikvision
