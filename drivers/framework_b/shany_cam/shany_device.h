// CShanyDevice: Shany IP cameras on framework B's INI-driven class, in the older form of its INI
// operations: no ".method" key hands a feature to the ONVIF layer, the CGI requests are the older
// request form, and the search merges a WS-Discovery search with the INI search. Beyond the class:
// the camera's PTZ command pages, its one input and relay (polled into the host's settings file),
// talk-back audio sent raw to TCP port 556, and stream profiles read from and written to the
// camera's encoder pages.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/talk_channel.h"
#include "common/dio_poller.h"
#include "framework_b/generic_device.h"
#include "shany_profiles.h"

inline constexpr GUID kShanyDriverId = platform::Guid("{F68E5F8A-EEC6-454F-BCEF-0017B8E55991}");
inline constexpr int kShanyDriverVersion = 2012110100;

class CShanyDevice : public fwb::CGenericCamDevice, public IQVNetDevAudioOut {
 public:
  static constexpr const char* kBrandLiteral = "Shany";
  // The 2015 build with the older operations of the INI class the driver carries: model names and
  // lists, CGI requests and the PTZ worker's rules of 2012.
  static constexpr BuildOptions kBuild{
      .brandLiteral = kBrandLiteral, .earlyModelNames = true, .earlyModelLists = true,
      .earlyCgi = true, .replyCut = generic::ReplyCut::kFrameworkB2012,
      .ptzStopRetryBacksOff = true, .ptzStopSkipsRenewedMove = true};
  // The camera's talk-back port: the audio bytes go there raw, without login or framing.
  static constexpr int kTalkPort = 556;

  CShanyDevice();
  ~CShanyDevice() override;

  DECLARE_IUNKNOWN
  // Brand, extended data callback, driver information, stream profiles and audio out; the rest
  // the base device's (the imaging interface is not answered).
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- primary ----
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  // The INI stream without any ONVIF step; the clients' third argument is the model section's
  // RTSP-over-HTTP port.
  HRESULT AfterConnect() override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT GetPTZCapabilities(_tagPTZINFO* info) override;
  int BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) override;

  // ---- IDVRCreateIPCam ----
  // WS-Discovery (with the [brand] default login) merged with the INI search.
  HRESULT SearchIPCam(int option, int* count) override;
  HRESULT GetSupportedIPCamModel(int index, char* text) override;
  HRESULT GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* mac) override;

  // ---- IQVNetDevSrcCtrl ----
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  void Disconnect() override;
  void StopStreamClients() override;
  HRESULT SetRTSPCommand(char* text) override;
  HRESULT SetRTSPTransport(int mode) override;
  HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) override;

  // ---- IQVNetDevPTZCtrl (the posting slots are the framework's) ----
  // The fixed capabilities; no identification request.
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;

  // ---- IQVNetDevDioCtrl: one input, one relay ----
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  void DeinitDioCtrl() override {}
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int port, int* state) override;
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override { return 0; }
  HRESULT SetAlarmInterval(ULONG) override { return E_FAIL; }

  // ---- IQVNetDevBrandInfo, IQVNetDevDriverInfo ----
  GUID GetDriverID() override { return kShanyDriverId; }
  int GetDriverVersion() override { return kShanyDriverVersion; }

  // ---- IQVNetDevStreamProfile (shany_profiles.cc) ----
  HRESULT InitProfileCtrl(int cameraId, char* address, int port, char* user, char* password, char* model) override;
  HRESULT DeinitProfileCtrl() override { return S_OK; }
  HRESULT LoadProfiles() override;
  HRESULT GetCountOfProfiles(int* count) override;
  HRESULT GetProfileNameSize(int index, int* size) override;
  HRESULT GetProfileName(int index, char* buffer, int size) override;
  HRESULT GetProfileSettingsSize(int index, int* size) override;
  HRESULT GetProfileSettings(int index, char* buffer, int size) override;
  HRESULT GetProfileCodecCapSize(int index, int* size) override;
  HRESULT GetProfileCodecCap(int index, char* buffer, int size) override;
  HRESULT GetProfileCapSize(int index, const char* codec, int* size) override;
  HRESULT GetProfileCap(int index, const char* codec, char* buffer, int size) override;
  HRESULT SetProfileSettings(int index, char* settings) override;

  // ---- IQVNetDevAudioOut ----
  // Closes the talk-back connection, then (on) connects anew to the camera's port 556.
  HRESULT EnableAudioOut(BOOL on) override;
  // The bytes as they are; a failed send reconnects once and returns that result.
  HRESULT SendAudioOut(LONG length, char* data) override;
  // The wave format the camera's own stream carries, as mu-law.
  HRESULT GetAudioOutFormat(AM_MEDIA_TYPE** out) override;

  // ---- object lifetime ----
  // The polling thread's and the talk-back exchanges are cut too.
  void RequestObjectStop() override;
  void StopObjectThreads() override;

  // ---- for tests ----
  void SetDescriptionFiles(const std::string& iniPath, const std::string& incPath);
  netdev::CDioPoller& DioPoller() { return m_dio; }
  bool TalkOpen();
  const shany::CStreamModeTree& StreamModes() const { return m_streamModes; }
  const std::vector<std::unique_ptr<shany::CShanyStreamProfile>>& Profiles() const { return m_shanyProfiles; }
  int m_bDioEnabled = 1;

  // The decimal port of a camera reply, 0 for anything but 1 to 65535.
  static int ParsePortValue(const std::string& text);

 private:
  // The older request form's target on the given connection, cut by the object's stop.
  fwb::CgiTarget OlderTarget(const char* host, int port, const char* user, const char* password);
  // A [brand] or model section key read through the older request form; S_OK with its value.
  HRESULT OlderProperty(const char* host, int port, const char* user, const char* password,
                        const std::string& section, const std::string& key, std::string* out);
  // rtsp_http_port.default of the model section, replaced by a non-zero camera value.
  int GetRtspHttpPort();
  // The [model_alias] table of the INI class.
  void ModelAlias(std::string* model) const;
  // The dio_get.htm value of key as an integer.
  HRESULT ReadDio(const char* key, int* state);
  // Profile helpers (shany_profiles.cc).
  void LoadProfileMasks(const std::string& model);
  int LoadProfilesFromIni(int modelIndex);
  shany::ProfileMasks Masks() const { return {m_nGetMask, m_nCapMask}; }
  shany::CShanyStreamProfile* ProfileAt(int index) const;

  netdev::CDioPoller m_dio;

  // Talk-back to the camera's port 556.
  netdev::CTalkChannel m_talk;
  AM_MEDIA_TYPE m_AudioOutType{};
  WAVEFORMATEX m_talkWave{};

  // Profiles: built and read on the host's threads (the profile slots) under m_profileLock, which
  // is never held across a request to the camera: a LoadProfiles on another host thread may
  // replace the list meanwhile, so a change finds its profile again afterwards.
  std::recursive_mutex m_profileLock;
  std::vector<std::unique_ptr<shany::CShanyStreamProfile>> m_shanyProfiles;
  shany::CStreamModeTree m_streamModes;
};
