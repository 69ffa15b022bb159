// CStarDotDevice: stardot_cam, the settings-file class in its compact revision without PTZ, with
// the maker's search: one UDP broadcast datagram, the answers collected while they keep coming.
#pragma once

#include "ini_device/ini_cam_device.h"

namespace stardot {

inline constexpr GUID kStarDotDriverId = platform::Guid("{F5B3090B-C9A2-4BAF-89EB-2FC0A9CC2C6E}");
// The search's port and its wait after the last answer.
inline constexpr uint16_t kSearchPort = 7364;
inline constexpr uint32_t kSearchQuietMs = 3000;

class CStarDotDevice : public ini::CIniCamDevice {
 public:
  // The INI class's configuration: what this driver takes other than its defaults.
  static constexpr ini::IniDeviceConfig kConfig{
      .deviceName = "StarDot", .driverId = kStarDotDriverId, .capsPtz = 0, .revision = ini::Revision::kCompact};

  CStarDotDevice();
  // 0 after a completed search; E_FAIL when the socket cannot be made, switched to broadcast or
  // the datagram cannot be sent (the count untouched).
  HRESULT SearchIPCam(int option, int* count) override;
};

}  // namespace stardot
