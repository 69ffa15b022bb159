// superview_cam: framework B's INI-driven class (2015 build) with the SDK and RTSP ports read
// from the camera's port page after connection, and the image values through the maker's SDK
// library (ipcnetsdk.so beside the driver), whose login follows the generic set-up.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework_b/generic_device.h"
#include "ipcnetsdk/ipcnetsdk.h"

namespace superview {

inline constexpr int kDefaultSdkPort = 6000;
// The number that starts at the first decimal digit of the value after key and "=" in the port
// page; nullopt without the key or without a digit.
std::optional<int> PortValue(std::string_view page, std::string_view key);

}  // namespace superview

class CSuperviewDevice : public fwb::CGenericCamDevice {
 public:
  static constexpr BuildOptions kBuild = builds::kFrameworkB2015;

  CSuperviewDevice();
  ~CSuperviewDevice() override;

  // Every property 0-100, 50 by default.
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  // Read from the SDK at every call: E_FAIL without a login or a read; hue E_INVALIDARG; other
  // numbers S_OK untouched.
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  // The port page, the generic set-up, then the SDK login (an earlier login logged out first).
  HRESULT AfterConnect() override;
  void Disconnect() override;

  int SdkPort() const { return m_nSdkPort; }
  static std::string SdkPath();

 private:
  void Logout();

  std::mutex m_sdkLock;  // the login and the block
  int32_t m_nLogin = 0;
  int m_bParamsRead = 0;
  uint8_t m_block[kIpcParamSize] = {};
  int m_nSdkPort = superview::kDefaultSdkPort;
};
