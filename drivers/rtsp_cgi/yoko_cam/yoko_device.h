// CYokoDevice: YOKO cameras. Video from the skeleton's IRTSPClient form, the RTSP port and the
// chosen stream's picture size and rate from the camera's /ips/param.cgi groups (key=value lines
// under Channel.0.<group>), identification by the device model name with the factory login as the
// second try. No search, image adjustment, PTZ or digital I/O of its own.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/driver_ini.h"
#include "rtsp_skeleton/rtsp_device.h"

namespace yoko {

// The stream group of a codec: "VideoStr" for MPEG-4, "VideoStr1" for MJPEG, "" for any other.
std::string_view StreamGroup(CODEC_TYPE codec);
// The model text of the IpDevice group ("YOKO - <name>(MPEG4)", the name at most 15 characters);
// nullopt without the name.
std::optional<std::string> ModelOfDevicePage(std::string_view reply);
// The size word of the group (exact "QVGA", "VGA", "QQVGA"); false and the size untouched for any
// other.
bool SizeOfGroup(std::string_view reply, std::string_view group, int* width, int* height);
// The group's frame rate (30 when no number follows the key, or without the key).
int RateOfGroup(std::string_view reply, std::string_view group);

class CYokoDevice : public rtsp_cgi::CRtspDevice<IRTSPClient> {
 public:
  // The skeleton's configuration: what this driver takes other than its defaults.
  static constexpr rtsp_cgi::RtspSkeletonConfig kConfig{};

  static constexpr const char* kBrandNames[] = {"YOKO_IP"};
  static constexpr const char* kDriverName = "YOKO";
  static constexpr GUID kDriverId = platform::Guid("{DA115FCC-E500-4E3A-B565-147081D28B97}");
  static constexpr int kDriverVersion = 2010051100;

  CYokoDevice();
  // The factory login of the driver's INI.
  explicit CYokoDevice(const netdev::DefaultLogin& login);

  // The login given, then (after a 401) the factory login; a request that did not go out is sent
  // once more.
  HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT AfterConnect() override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

 protected:
  void BuildStreamUrl(char* url, size_t size) override;

 private:
  // The Port and stream pages into the records; true when the camera refused the login (401).
  bool ReadStreamSettings(_tagVideoParams* video, _tagAudioParams* audio);
  // The stream's port between the settings read and the URL (host threads may connect at once).
  std::mutex m_paramLock;
};

}  // namespace yoko
