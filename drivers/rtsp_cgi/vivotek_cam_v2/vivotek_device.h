// CVivotekV2Device: VIVOTEK cameras under the device name VIVOTEK_V2. Video and audio from the
// camera's live.sdp streams (the skeleton's Ex form), identification through sysinfo.cgi, image
// values through getparam.cgi and setparam.cgi, one digital input and output through the dido
// CGI, and the UPnP search; the models the host lists under VIVOTEK are another driver's. No PTZ.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/driver_ini.h"
#include "rtsp_skeleton/rtsp_device.h"

namespace vivotek {

// The model of sysinfo.cgi's reply: the word after Model= (63 characters at most) up to its
// first "-"; an empty text when that leaves nothing; nullopt without Model=.
std::optional<std::string> ModelOfReply(std::string_view reply);
// The state of a getdi.cgi or getdo.cgi answer, from its body only: "=0" anywhere gives 0, else
// "=1" gives 1; nullopt with neither.
std::optional<int> DioStateOfReply(std::string_view reply);
// The image keys of getparam.cgi's reply (plain or quoted values).
std::span<const rtsp_cgi::ImageKey> ImageKeys();
// The host's supported-model entry written back with the device name and the entry's first word.
std::string SupportedModelText(std::string_view entry);

class CVivotekV2Device : public rtsp_cgi::CRtspDeviceEx {
 public:
  // The skeleton's configuration: what this driver takes other than its defaults.
  static constexpr rtsp_cgi::RtspSkeletonConfig kConfig{
      .marker = rtsp_cgi::StreamMarker::kStream,
      .stopUnderLock = false,
      .queryStreamMask = 2,
      .createIPCamSlots = 12,
      .srcCtrlSlots = 16,
      .upnp = {"vivotek", true, rtsp_cgi::UpnpModelField::kModelNumber, "VIVOTEK_V2", "VIVOTEK"},
      .dioPorts = true};

  static constexpr const char* kBrandNames[] = {"VIVOTEK_V2"};
  static constexpr const char* kDriverName = "VIVOTEK_V2";
  static constexpr GUID kDriverId = platform::Guid("{ABF8A4FF-41E2-4EC8-AF68-9552A4D0536F}");
  static constexpr int kDriverVersion = 2011070600;

  CVivotekV2Device();
  explicit CVivotekV2Device(const netdev::DefaultLogin& login);

  HRESULT GetSupportedIPCamModel(int index, char* text) override;
  HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;

  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int port, int* state) override;
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override { return 0; }
  HRESULT SetAlarmInterval(ULONG) override { return E_NOTIMPL; }

 protected:
  void BuildStreamUrl(char* url, size_t size) override;

 private:
  HRESULT ReadDio(const char* page, int* state);
};

}  // namespace vivotek
