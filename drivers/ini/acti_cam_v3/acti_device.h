// CActiV3Device: acti_cam_v3, the settings-file class in its compact revision for ACTi cameras and
// encoders, with the credentials carried in the CGI query ([brand] authorization) and PTZ over the
// "cgi-bin/encoder" command interface with a quick automatic stop.
#pragma once

#include <optional>
#include <string>

#include "ini_device/ini_cam_device.h"

namespace acti {

inline constexpr GUID kActiDriverId = platform::Guid("{3814F6DA-EA5F-4882-895F-A8650B177545}");

// The encoder request of a PTZ message (stop 0) or its stop (stop 1); user and password go into
// the query percent-encoded. nullopt when the message has none.
std::optional<std::string> ActiPtzRequest(int message, int stop, int parameter, int panSpeed, int tiltSpeed,
                                          int presetOffset, const std::string& user, const std::string& password);
// The bytes of one PTZ request (Basic with the login).
std::string ActiPtzRequestBytes(const std::string& path, const std::string& host, const std::string& user,
                                const std::string& password);

class CActiV3Device : public ini::CIniCamDevice {
 public:
  // The INI class's configuration: what this driver takes other than its defaults.
  static constexpr ini::IniDeviceConfig kConfig{
      .deviceName = "ACTi_V2",
      .driverId = kActiDriverId,
      .revision = ini::Revision::kCompact,
      .modelFirst = true,
      .authorizationKey = true,
      .upnpFriendlyName = false,
      .createIPCamSlots = 12,
      .srcCtrlSlots = 16,
      .ptz = true,
      .messages = {.focusAutoOn = 11,
                   .focusAutoOff = 12,
                   .irisOpen = 13,
                   .irisClose = 14,
                   .autopanStart = 15,
                   .autopanStop = 16,
                   .reset = 17},
      .ptzQuietMs = 100,
      // A camera that refuses the stop is asked again each cycle for 30 s after the last accepted move.
      .ptzStopGiveUpMs = 30000,
      .maxSpeed = 5};

  CActiV3Device();

 protected:
  int BuildPTZCommand(int message, int stop, std::string* out, int parameter) override;
  int SendPtzRequest(const std::string& path) override;
  void FillPtzInfo(_tagPTZINFO* info) override;
};

}  // namespace acti
