// The SDK of the process, started once.
#include "nvssdk_binding.h"

#include <memory>
#include <mutex>

#include "platform/log.h"
#include "platform/module.h"

namespace fine {
namespace {

// One empty function fills all five notification slots, as the driver uses none of the SDK's
// events.
void Ignore(int32_t, int32_t, void*, void*) {}

struct Loaded {
  std::mutex lock;
  // Kept apart from library so that a failed load also counts as the one attempt.
  bool tried = false;
  std::unique_ptr<platform::DynLib> library;
  NvsSdk sdk;
};

// Made at the first device object, destroyed when the driver library is unloaded.
Loaded& Process() {
  static Loaded loaded;
  return loaded;
}

}  // namespace

const NvsSdk& StartSdk(const std::string& folder) {
  Loaded& p = Process();
  std::lock_guard<std::mutex> g(p.lock);
  // After a failed load this is the table of null entries. The table is written only during the
  // first call and under the lock, so callers can read it afterwards without locking.
  if (p.tried) return p.sdk;
  p.tried = true;
  // The name is simply appended, so folder must end with a slash.
  p.library = std::make_unique<platform::DynLib>(folder + "nvssdk.so");
  if (!p.library->IsOpen()) {
    NETDEV_LOGW("fine: %snvssdk.so not loaded", folder.c_str());
    return p.sdk;
  }
  const platform::DynLib& l = *p.library;
  NvsSdk& s = p.sdk;
  // Taking each type from the table's own field ties the looked-up pointer to the declaration in
  // nvssdk.h.
  s.setNotify = l.Function<decltype(s.setNotify)>("NetClient_SetNotifyFunction_V4");
  s.startup = l.Function<decltype(s.startup)>("NetClient_Startup_V4");
  s.logon = l.Function<decltype(s.logon)>("NetClient_LogonEx");
  s.logoff = l.Function<decltype(s.logoff)>("NetClient_Logoff");
  s.getVideoPara = l.Function<decltype(s.getVideoPara)>("NetClient_GetVideoPara");
  s.setVideoPara = l.Function<decltype(s.setVideoPara)>("NetClient_SetVideoPara");
  s.talkStart = l.Function<decltype(s.talkStart)>("NetClient_TalkStart");
  s.inputTalk = l.Function<decltype(s.inputTalk)>("NetClient_InputTalkingdata");
  s.talkEnd = l.Function<decltype(s.talkEnd)>("NetClient_TalkEnd");
  s.getDeviceType = l.Function<decltype(s.getDeviceType)>("NetClient_GetDeviceType");
  s.getComFormat = l.Function<decltype(s.getComFormat)>("NetClient_GetComFormat");
  s.getChannelProperty = l.Function<decltype(s.getChannelProperty)>("NetClient_GetChannelProperty");
  s.digitalChannelSend = l.Function<decltype(s.digitalChannelSend)>("NetClient_DigitalChannelSend");
  s.comSend = l.Function<decltype(s.comSend)>("NetClient_ComSend");
  s.deviceCtrl = l.Function<decltype(s.deviceCtrl)>("NetClient_DeviceCtrlEx");
  // Set before the start-up, so a notification raised while the SDK starts already finds a
  // function.
  if (s.setNotify) s.setNotify(&Ignore, &Ignore, &Ignore, &Ignore, &Ignore);
  if (s.startup) s.startup(6000, 3000, 0);
  return s;
}

}  // namespace fine
