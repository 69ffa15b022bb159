// CSamsungDevice: samsung_cam_v2, the settings-file class in its full revision for cameras of the
// "public/stw.cgi" CGI. It adds the check that the camera's RTP transports are on before every
// stream is opened, and PTZ over the CGI's ptz function with the automatic stop.
#pragma once

#include <string>

#include "ini_device/ini_cam_device.h"

namespace samsung {

inline constexpr GUID kSamsungDriverId = platform::Guid("{9B4FDEE8-3359-4ED9-A2BE-1ADEC7BD6B4D}");

// The request of a PTZ message (stop 0) or its stop (stop 1) with the speeds; nullopt when the
// message has none.
std::optional<std::string> SamsungPtzRequest(int message, int stop, int parameter, int panSpeed, int tiltSpeed);
// The four RTP switches of an rtpGet reply (each 1 when absent); true when all are 1.
bool RtpSettingsAllOn(std::string_view reply);

class CSamsungDevice : public ini::CIniCamDevice {
 public:
  // The INI class's configuration: what this driver takes other than its defaults.
  static constexpr ini::IniDeviceConfig kConfig{
      .deviceName = "Samsung_V2", .driverId = kSamsungDriverId, .ptz = true};

  CSamsungDevice();

 protected:
  int BuildPTZCommand(int message, int stop, std::string* out, int parameter) override;
  void BeforeStreamOpen() override;
  void FillPtzInfo(_tagPTZINFO* info) override;
};

}  // namespace samsung
