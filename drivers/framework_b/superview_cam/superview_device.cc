// CSuperviewDevice: the port page and the image values over the SDK library.
#include "superview_device.h"

#include <cstring>

#include "platform/log.h"
#include "platform/module.h"

namespace superview {

// Plain text search, not script parsing: the first occurrence of key counts, and whatever stands
// between it and the next "=" (such as "[0].value ") is skipped unread. A value of "7000"; with
// its quotes and semicolon gives 7000, and "none"; gives nullopt.
std::optional<int> PortValue(std::string_view page, std::string_view key) {
  const size_t at = page.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t eq = page.find('=', at + key.size());
  if (eq == std::string_view::npos) return std::nullopt;
  // The value is the first word after the "=" (its quotes and semicolon included).
  size_t p = eq + 1;
  while (p < page.size() && (page[p] == ' ' || page[p] == '\t')) ++p;
  size_t end = p;
  while (end < page.size() && page[end] != ' ' && page[end] != '\t' && page[end] != '\r' && page[end] != '\n') ++end;
  const std::string_view value = page.substr(p, end - p);
  const size_t digit = value.find_first_of("0123456789");
  if (digit == std::string_view::npos) return std::nullopt;
  long n = 0;
  // The bound stops the loop once n has six digits, so a long run of nines ends at 999999 and
  // cannot overflow. That is still above 65535, so AfterConnect's range check rejects it.
  for (size_t i = digit; i < value.size() && value[i] >= '0' && value[i] <= '9' && n < 100000; ++i)
    n = n * 10 + (value[i] - '0');
  return static_cast<int>(n);
}

}  // namespace superview

namespace {

// Only its address is used: SdkPath passes it to find the module that holds this code, and so the
// folder of the SDK library.
const int kModuleAnchor = 0;

// The SDK library of the process, loaded with the first object and unloaded after the last.
struct Sdk {
  decltype(&NETSDK_LoginIPC) login = nullptr;
  decltype(&NETSDK_LogoutIPC) logout = nullptr;
  decltype(&NETSDK_GetParam) get = nullptr;
  decltype(&NETSDK_SetParam) set = nullptr;
  bool Usable() const { return login && logout && get && set; }
};
std::mutex g_sdkLock;
// Counts the living CSuperviewDevice objects. g_sdkLock guards it together with g_library and
// g_sdk.
int g_objects = 0;
platform::DynLib* g_library = nullptr;
Sdk g_sdk;

// The object is counted even when the library fails to load, so each constructor still pairs with
// one ReleaseSdk. Loading is tried again only after the count has returned to zero.
Sdk AcquireSdk(const std::string& path) {
  std::lock_guard<std::mutex> g(g_sdkLock);
  if (g_objects++ == 0) {
    g_library = new platform::DynLib(path);
    if (g_library->IsOpen()) {
      if (auto init = g_library->Function<decltype(&NETSDK_Init)>("NETSDK_Init")) init();
      g_sdk.login = g_library->Function<decltype(&NETSDK_LoginIPC)>("NETSDK_LoginIPC");
      g_sdk.logout = g_library->Function<decltype(&NETSDK_LogoutIPC)>("NETSDK_LogoutIPC");
      g_sdk.get = g_library->Function<decltype(&NETSDK_GetParam)>("NETSDK_GetParam");
      g_sdk.set = g_library->Function<decltype(&NETSDK_SetParam)>("NETSDK_SetParam");
    } else {
      NETDEV_LOGW("superview: image library %s not loaded", path.c_str());
    }
  }
  return g_sdk;
}

void ReleaseSdk() {
  std::lock_guard<std::mutex> g(g_sdkLock);
  if (g_objects == 0 || --g_objects > 0) return;
  // Cleanup has to be called while the library is still loaded. The table is then emptied so that
  // CurrentSdk cannot hand out pointers into an unloaded library.
  if (g_library && g_library->IsOpen())
    if (auto cleanup = g_library->Function<decltype(&NETSDK_Cleanup)>("NETSDK_Cleanup")) cleanup();
  g_sdk = Sdk{};
  delete g_library;
  g_library = nullptr;
}

// Returns a copy, so the SDK calls run without g_sdkLock. The pointers stay valid because the
// calling object holds its own count until its destructor. Callers already hold m_sdkLock, so the
// lock order is m_sdkLock, then g_sdkLock.
Sdk CurrentSdk() {
  std::lock_guard<std::mutex> g(g_sdkLock);
  return g_sdk;
}

// Anything but 0 and 1 maps to saturation, so callers must let through only 0, 1 and 3.
constexpr int OffsetOf(LONG property) {
  return property == 0 ? kIpcBrightnessOffset : property == 1 ? kIpcContrastOffset : kIpcSaturationOffset;
}

}  // namespace

std::string CSuperviewDevice::SdkPath() {
  return platform::DirName(platform::ModulePathOf(&kModuleAnchor)) + "ipcnetsdk.so";
}

CSuperviewDevice::CSuperviewDevice() : fwb::CGenericCamDevice(kBuild) { AcquireSdk(SdkPath()); }

CSuperviewDevice::~CSuperviewDevice() {
  // Must come before ReleaseSdk, which may unload the library that the logout call needs.
  Logout();
  ReleaseSdk();
}

HRESULT CSuperviewDevice::GetVideoProcRangeImpl(LONG, LONG* min, LONG* max, LONG* step, LONG* def) {
  if (min) *min = 0;
  if (max) *max = 100;
  if (step) *step = 1;
  if (def) *def = 50;
  return S_OK;
}

HRESULT CSuperviewDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  std::lock_guard<std::mutex> g(m_sdkLock);
  const Sdk sdk = CurrentSdk();
  if (!m_nLogin || !sdk.Usable()) return E_FAIL;
  int32_t size = kIpcParamSize;
  if (!sdk.get(m_nLogin, 10, 0, 0, 0, m_block, &size, 1000)) return E_FAIL;
  // Checked after the read, so without a login hue gives E_FAIL, not E_INVALIDARG.
  if (property == 2) return E_INVALIDARG;
  if (property != 0 && property != 1 && property != 3) return S_OK;
  int32_t v = 0;
  std::memcpy(&v, m_block + OffsetOf(property), sizeof v);
  if (value) *value = v;
  return S_OK;
}

HRESULT CSuperviewDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  std::lock_guard<std::mutex> g(m_sdkLock);
  const Sdk sdk = CurrentSdk();
  // The SDK is given the whole block, so it must hold the camera's own values before one field is
  // changed; otherwise the other fields would go out as zeros. One successful read per login is
  // enough here.
  if (m_nLogin && !m_bParamsRead && sdk.Usable()) {
    int32_t size = kIpcParamSize;
    if (!sdk.get(m_nLogin, 10, 0, 0, 0, m_block, &size, 1000)) return E_FAIL;
    m_bParamsRead = 1;
  }
  if (property == 2) return E_INVALIDARG;
  if (property == 0 || property == 1 || property == 3) {
    const int32_t v = static_cast<int32_t>(value);
    std::memcpy(m_block + OffsetOf(property), &v, sizeof v);
  }
  // Numbers outside 0 to 3 also get here and send the block without a change of their own.
  if (!m_nLogin || !sdk.Usable()) return E_FAIL;
  return sdk.set(m_nLogin, 11, 0, 0, m_block, kIpcParamSize, 1000) ? S_OK : E_FAIL;
}

HRESULT CSuperviewDevice::AfterConnect() {
  const Login login = LoginCopy();
  std::string page;
  CgiRequest(m_szIPAddr, m_nHttpPort, login.user.c_str(), login.password.c_str(), "cn/admin/port.asp", &page,
             4096);
  const auto sdkPort = superview::PortValue(page, "document.getElementsByName('root_Network_PORT_tcpServer')");
  // A missing number, 0 or 65536 and above falls back to the default port, while a bad RTSP number
  // leaves m_nRtspPort as it was.
  m_nSdkPort = sdkPort && *sdkPort > 0 && *sdkPort < 65536 ? *sdkPort : superview::kDefaultSdkPort;
  if (const auto rtsp = superview::PortValue(page, "document.getElementsByName('root_Network_PORT_rtsp')");
      rtsp && *rtsp > 0 && *rtsp < 65536)
    m_nRtspPort = *rtsp;
  const HRESULT hr = fwb::CGenericCamDevice::AfterConnect();
  if (FAILED(hr)) return hr;
  // A reconnection logs in again: the earlier login is closed first.
  Logout();
  std::lock_guard<std::mutex> g(m_sdkLock);
  const Sdk sdk = CurrentSdk();
  if (!sdk.Usable()) return hr;
  m_nLogin = sdk.login(m_szIPAddr, m_nSdkPort, login.user.c_str(), login.password.c_str(), 0, 0);
  if (m_nLogin) {
    int32_t size = kIpcParamSize;
    // A failed login or read does not fail the connection. The flag stays 0 after a failed read,
    // and SetVideoProcAmpImpl then reads the block before its first write.
    m_bParamsRead = sdk.get(m_nLogin, 10, 0, 0, 0, m_block, &size, 1000) ? 1 : 0;
  }
  return hr;
}

void CSuperviewDevice::Logout() {
  std::lock_guard<std::mutex> g(m_sdkLock);
  const Sdk sdk = CurrentSdk();
  if (m_nLogin && sdk.Usable()) sdk.logout(m_nLogin);
  // Cleared in either case, so the destructor's call after Disconnect sends no second logout.
  m_nLogin = 0;
}

void CSuperviewDevice::Disconnect() {
  fwb::CGenericCamDevice::Disconnect();
  Logout();
}
