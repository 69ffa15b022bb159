// Stand-in for the maker's camera-handle library: handles with their network settings and the
// address conversions, every name of its list exported.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "snc_stand_in.h"

namespace {

// Guards the counter and the map. It is not recursive, so no function here may call another that
// locks while holding it.
std::mutex g_lock;
// Counts up and is never set back, so 0 is not handed out and a closed handle's number is not
// given again: after closing 1, the next open returns 2.
int32_t g_next = 1;
std::map<int32_t, SncNetworkSetting> g_handles;

}  // namespace

extern "C" {

SNCSDK_EXPORT int32_t sncOpenCameraHandle() {
  std::lock_guard<std::mutex> g(g_lock);
  const int32_t h = g_next++;
  g_handles[h] = SncNetworkSetting{};
  snc_stand_in::Log("OpenCameraHandle -> " + std::to_string(h));
  return h;
}

SNCSDK_EXPORT void sncCloseCameraHandle(int32_t handle) {
  std::lock_guard<std::mutex> g(g_lock);
  // Erasing an unknown handle does nothing; the call is logged all the same.
  g_handles.erase(handle);
  snc_stand_in::Log("CloseCameraHandle " + std::to_string(handle));
}

SNCSDK_EXPORT void sncCloseAllCameraHandle() {
  std::lock_guard<std::mutex> g(g_lock);
  g_handles.clear();
  snc_stand_in::Log("CloseAllCameraHandle");
}

SNCSDK_EXPORT int32_t snccSetNetwork(int32_t handle, const SncNetworkSetting* setting) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_handles.find(handle);
  if (it == g_handles.end() || !setting) return 1;
  // The settings are copied, so the caller's structure need not outlive the call.
  it->second = *setting;
  SncNetworkSetting& s = it->second;
  // Ends each text inside its array even if the caller filled it to the last byte; the log line
  // below and later readers depend on that terminator.
  s.address[sizeof s.address - 1] = s.user[sizeof s.user - 1] = s.password[sizeof s.password - 1] = '\0';
  // Only the password's length is written: "secret" appears as "password=6 characters".
  snc_stand_in::Log("SetNetwork " + std::to_string(handle) + " " + s.address + " " + std::to_string(s.httpPort) +
                    " " + std::to_string(s.useLogin) + " " + s.user + " password=" +
                    std::to_string(std::strlen(s.password)) + " characters");
  return 0;
}

// Hands out a copy made under the lock. The stream library's sncStart calls this to learn where to
// connect, so both libraries must use the same handle number.
SNCSDK_EXPORT int32_t snccGetNetworkSetting(int32_t handle, SncNetworkSetting* setting) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_handles.find(handle);
  if (it == g_handles.end() || !setting) return 1;
  *setting = it->second;
  return 0;
}

SNCSDK_EXPORT int32_t snccString2IpAddress(const char* text, SncIpAddress* out) {
  if (!text || !out) return 1;
  *out = SncIpAddress{};
  // The result was reset above, so text that does not parse leaves a default address, not the
  // previous one.
  in_addr a{};
  if (inet_pton(AF_INET, text, &a) != 1) return 1;
  std::memcpy(out->v4, &a, 4);
  snc_stand_in::Log(std::string("String2IpAddress ") + text);
  return 0;
}

SNCSDK_EXPORT int32_t snccIpAddress2String(const SncIpAddress* address, char* out, int32_t size, int32_t* length) {
  if (!address || !out || size <= 0) return 1;
  // snprintf returns the full length even when it cuts the text: eleven characters into a size of
  // 8 leave seven and the terminator, and length gets 11.
  const int n = std::snprintf(out, static_cast<size_t>(size), "%u.%u.%u.%u", address->v4[0], address->v4[1],
                              address->v4[2], address->v4[3]);
  if (length) *length = n;
  return 0;
}

}  // extern "C"

SNC_UNUSED_EXPORT(snccMacAddress2String)
SNC_UNUSED_EXPORT(snccString2MacAddress)
SNC_UNUSED_EXPORT(snccSetMemory)
SNC_UNUSED_EXPORT(snccGetMemorySetting)
SNC_UNUSED_EXPORT(snccGetLibraryVersion)
SNC_UNUSED_EXPORT(snccSetSSLInfo)
SNC_UNUSED_EXPORT(snccGetSSLInfoSetting)
SNC_UNUSED_EXPORT(snccSetSSLMode)
SNC_UNUSED_EXPORT(snccGetSSLMode)
