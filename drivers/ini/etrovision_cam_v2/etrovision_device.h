// CEtrovisionV2Device: etrovision_cam_v2, the settings-file class in its full revision for
// Etrovision cameras and video servers, and for cameras sold under other names: a second settings
// file (".inc") may rename the brand and restrict and rename the models, a generic-brand mode
// accepts cameras by their hidden model name, and the stream is set up audio first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "etrovision_io/etrovision_io.h"
#include "framework_a/profile_parser.h"
#include "ini_device/ini_cam_device.h"
#include "platform/ini_file.h"

namespace etrovision {

inline constexpr GUID kEtrovisionV2DriverId = platform::Guid("{FDDCA310-AB66-4526-B963-AEE4552B2AD3}");

// The .inc's [model_alias] entries model_alias1 .. model_alias<model_count>, each "<camera
// model>,<shown model>" (blanks and tabs after the comma skipped; an entry without a comma is
// skipped): the shown model of a camera model (reverse: the camera model of a shown one), compared
// ignoring case; nullopt when no entry names it.
std::optional<std::string> MapIncModelAlias(const platform::IniDocument& inc, std::string_view model,
                                            bool reverse = false);

class CEtrovisionV2Device : public ini::CIniCamDevice, public IQVNetDevStreamProfile {
 public:
  // The INI class's configuration: what this driver takes other than its defaults.
  static constexpr ini::IniDeviceConfig kConfig{.deviceName = "Etro_V2",
                                                 .driverId = kEtrovisionV2DriverId,
                                                 .capsPtz = 0,
                                                 .defaultBrand = "Etrovision_V2",
                                                 .brandAliasSection = "brand",
                                                 .streamSetup = ini::StreamSetup::kAudioFirst};

  CEtrovisionV2Device();

  DECLARE_IUNKNOWN
  // IQVNetDevBrandInfo, IQVNetDevExtDataCallback, IQVNetDevDriverInfo, IQVNetDevStreamProfile, then
  // CNetDevice's.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) override;

  // ---- IQVNetDevStreamProfile: the camera's config/video.cgi profiles (at most four), over their
  // own connection (independent of the stream's), on host threads: the list and the sensor mode
  // under m_profilesLock, which no request to the camera holds ----
  HRESULT InitProfileCtrl(int cameraId, char* address, int port, char* user, char* password,
                          char* model) override;
  HRESULT DeinitProfileCtrl() override { return S_OK; }
  HRESULT LoadProfiles() override;
  HRESULT GetCountOfProfiles(int* count) override;
  HRESULT GetProfileNameSize(int index, int* size) override;
  HRESULT GetProfileName(int index, char* buffer, int size) override;
  HRESULT Reserved1() override { return E_NOTIMPL; }
  HRESULT GetProfileSettingsSize(int index, int* size) override;
  HRESULT GetProfileSettings(int index, char* buffer, int size) override;
  HRESULT GetProfileCodecCapSize(int index, int* size) override;
  HRESULT GetProfileCodecCap(int index, char* buffer, int size) override;
  HRESULT GetProfileCapSize(int index, const char* codec, int* size) override;
  HRESULT GetProfileCap(int index, const char* codec, char* buffer, int size) override;
  // E_POINTER without a text; E_FAIL unanswered; E_ABORT when the camera is not ready, E_INVALIDARG
  // when it refuses (or a value holds a line break); S_OK when it took it.
  HRESULT SetProfileSettings(int index, char* settings) override;
  std::string SensorMode();

  // ---- IQVNetDevDioCtrl: two inputs and one output over /config/io.cgi ----
  // E_FAIL without an address; the login is kept for the reads and the switch.
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  void DeinitDioCtrl() override {}
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int port, int* state) override;
  // Switches output 1 whatever the port.
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override { return 0; }
  HRESULT SetAlarmInterval(ULONG) override { return E_FAIL; }

  // ---- stream: the event thread runs from StartRecieve to Disconnect ----
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  // Shuts the event stream down and joins its thread, then the clients stop.
  void Disconnect() override;
  void StopObjectThreads() override;
  void RequestObjectStop() override;
  // The event thread (its clock and timing are seams set before StartRecieve).
  NotifyStreamThread& Events() { return m_events; }
  int SettingsMask() const { return m_nSettingsMask; }
  int CapsMask() const { return m_nCapsMask; }

  bool GenericBrand() const { return m_bGenericBrand != 0; }
  bool IncFile() const { return m_bIncFile != 0; }
  const std::string& IncPath() const { return m_szIncPath; }

 protected:
  bool LoadBrand(const platform::IniDocument& doc) override;
  bool ListedModelName(std::string* model) override;
  void CameraModelName(std::string* model) override;
  void SearchedMaker(std::string* maker) override;
  bool SearchedModel(std::string* model, const std::string& address, int port) override;

  // The value after the marker's start delimiter in the reply of the [brand] key's request, up to
  // its end delimiter (without one, up to white space): the camera's model ("model") and hidden
  // model ("hiddenmod").
  HRESULT GetCgiPropertyAfterMarker(const char* host, int port, const char* user, const char* password,
                                    const std::string& key, const char* marker, std::string* out);

  // A GET of the profile service: Basic, then one Digest answer; S_OK with the reply on 200.
  HRESULT ProfileGet(const std::string& path, std::string* reply);

  // Read with the settings file (LoadBrand), on the thread that loads the list.
  int m_bGenericBrand = 0;
  int m_bIncFile = 0;
  std::string m_szIncPath;
  std::string m_szBrandDefaultUser, m_szBrandDefaultPassword;

  // The profile service (host threads): the list and the sensor mode under m_profilesLock, the
  // login written by InitProfileCtrl.
  std::mutex m_profilesLock;
  generic::CProfileParser m_ProfileParser;
  int m_nProfileCameraId = 0;
  std::string m_szProfileAddress, m_szProfileUser, m_szProfilePassword;
  int m_nProfilePort = 80;
  std::string m_bstrSensorMode;
  int m_nSettingsMask = 0, m_nCapsMask = 0;

  // Digital I/O: the login written by InitDioCtrl and StartRecieve (host threads) before the event
  // thread starts, which reads its own copy.
  std::mutex m_dioLock;
  DioLogin m_dioLogin;
  int m_bEventsEnabled = 1;
  NotifyStreamThread m_events;
};

}  // namespace etrovision
