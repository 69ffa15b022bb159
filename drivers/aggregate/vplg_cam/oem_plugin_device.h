// vplg_cam's device: serves cameras through the OEM sub-plug-ins of the host's plug-in folder.
// Searches and identifications ask every sub-plug-in in turn; the model text of a connection
// (or of PTZ, digital I/O or profiles) names the sub-plug-in that serves the device, which stays
// loaded with its objects. Frames and status codes come on the sub-plug-in's threads and go to
// the host through this object's relays.
//
// Locks: m_lock guards the loaded library and the object handles and is held while an entry is
// called, except the entries that stop a stream (RQPLG_SRV_Disconnect, RQPLG_SRV_Delete), which
// may wait for a sub-plug-in thread that is inside a host callback calling this object.
// m_switchLock serialises those stops with the switch to another sub-plug-in; it is not taken on
// a thread inside one of the object's callbacks, where no switch is made.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devbase/net_device.h"
#include "common/callback_relay.h"
#include "common/dio_poller.h"
#include "platform/media_type.h"
#include "sub_plugin.h"

class COemPluginDevice : public CNetDevice,
                         public IQVNetDevBrandInfo,
                         public IQVNetDevExtDataCallback,
                         public IQVNetDevDriverInfo,
                         public IQVNetDevStreamProfile,
                         public IQVNetDevAudioOut {
 public:
  static constexpr const char* kDeviceName = "RQPLG";
  static constexpr const char* kDefaultUser = "Admin";
  static constexpr GUID kDriverId = platform::Guid("{63190691-BF22-4D92-8131-317AA16EE6BA}");
  static constexpr int kDriverVersion = 2012110101;
  // Where the host registers its network-device source filter (the classes of the current user).
  static constexpr const char* kFilterKey =
      "Software\\Classes\\CLSID\\{BAD72500-D2B4-418B-A503-37702CC2CD12}\\InprocServer32";
  // The name of a key's default value in the store.
  static constexpr const char* kDefaultValueName = "@";
  // The host's model texts are read into fields of this size.
  static constexpr size_t kModelSize = 128;

  COemPluginDevice();
  ~COemPluginDevice() override;

  DECLARE_IUNKNOWN
  // BrandInfo, ExtDataCallback, DriverInfo, StreamProfile, AudioOut, then the base's.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- driver operations of CNetDevice ----
  // The sub-plug-in keeps the connection and hands frames on from its own threads; the video
  // thread only watches that pictures keep coming, and opens nothing.
  int CheckDeviceAlive() override { return 0; }
  int BeforeVideoStreaming(SOCKET&) override { return 0; }
  int StreamingVideoData(SOCKET&) override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- IDVRCreateIPCam ----
  HRESULT SearchIPCam(int mode, int* count) override;
  HRESULT GetSupportedIPCamModelCount(int* count) override;
  HRESULT GetSupportedIPCamModel(int index, char* text) override;
  HRESULT CheckIPCamModel(char* address, int port, char* user, char* password, char* model) override;
  // model: a field of kModelSize bytes.
  HRESULT GetIPCamModel(char* address, int port, char* user, char* password, char* model, char* extra) override;
  HRESULT GetIPCamModelFromSearchEx(int index, char* model, char* address, int* port, char* extra) override;

  // ---- IQVNetDevSrcCtrl ----
  HRESULT Connect(void* context, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  void Disconnect() override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;
  HRESULT LoadRTSPClient(char*) override { return S_OK; }
  HRESULT SetRTSPCommand(char* text) override;
  HRESULT SetRTSPTransport(int transport) override;

  // ---- IQVNetDevPTZCtrl ----
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void PanLeft(bool) override { SendPtz(rqplg::kPtzPanLeft, 0); }
  void PanRight(bool) override { SendPtz(rqplg::kPtzPanRight, 0); }
  void TiltUp(bool) override { SendPtz(rqplg::kPtzTiltUp, 0); }
  void TiltDown(bool) override { SendPtz(rqplg::kPtzTiltDown, 0); }
  void ZoomIn(bool) override { SendPtz(rqplg::kPtzZoomIn, 0); }
  void ZoomOut(bool) override { SendPtz(rqplg::kPtzZoomOut, 0); }
  // The host counts presets from 0, the sub-plug-ins from 1.
  void SetPreset(int preset) override { SendPtz(rqplg::kPtzSetPreset, preset + 1); }
  void GotoPreset(int preset) override { SendPtz(rqplg::kPtzGotoPreset, preset + 1); }
  void IrisOpen(bool) override { SendPtz(rqplg::kPtzIrisOpen, 0); }
  void IrisClose(bool) override { SendPtz(rqplg::kPtzIrisClose, 0); }
  void IrisAutoOn() override { SendPtz(rqplg::kPtzIrisAutoOn, 0); }
  void IrisAutoOff() override { SendPtz(rqplg::kPtzIrisAutoOff, 0); }
  void FocusFar(bool) override { SendPtz(rqplg::kPtzFocusFar, 0); }
  void FocusNear(bool) override { SendPtz(rqplg::kPtzFocusNear, 0); }
  void FocusAutoOn() override { SendPtz(rqplg::kPtzFocusAutoOn, 0); }
  void FocusAutoOff() override { SendPtz(rqplg::kPtzFocusAutoOff, 0); }
  void AutopanStart() override { SendPtz(rqplg::kPtzAutopanStart, 0); }
  void AutopanStop() override { SendPtz(rqplg::kPtzAutopanStop, 0); }
  void Reset() override { SendPtz(rqplg::kPtzReset, 0); }
  // Sent only within the range the PTZ caps gave (both ends included).
  void SetPanSpeed(int speed) override;
  void SetTiltSpeed(int speed) override;

  // ---- IQVNetDevDioCtrl ----
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  // Stops the polling first: it reads through the object being ended.
  void DeinitDioCtrl() override;
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int port, int* state) override;
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override { return 1; }
  HRESULT SetAlarmInterval(ULONG) override { return E_FAIL; }

  // ---- IQVNetDevBrandInfo: the listed sub-plug-ins are the brands ----
  ULONG GetVersion() override { return kBrandInfoVersion; }
  int GetBrandCount() override { return static_cast<int>(m_names.size()); }
  HRESULT GetBrandNames(char** names) override;

  // ---- IQVNetDevExtDataCallback ----
  HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) override;

  // ---- IQVNetDevDriverInfo ----
  GUID GetDriverClassID() override { return CATID_QVNetDevDriver; }
  GUID GetDriverID() override { return kDriverId; }
  // The sub-plug-in in use ("RQPLG" before a model text named one).
  HRESULT GetDriverName(char* out) override;
  int GetDriverVersion() override { return kDriverVersion; }

  // ---- IQVNetDevStreamProfile ----
  HRESULT InitProfileCtrl(int cameraId, char* address, int port, char* user, char* password, char* model) override;
  HRESULT DeinitProfileCtrl() override;
  HRESULT LoadProfiles() override;
  HRESULT GetCountOfProfiles(int* count) override;
  HRESULT GetProfileNameSize(int index, int* size) override;
  HRESULT GetProfileName(int index, char* buffer, int size) override;
  HRESULT Reserved1() override { return E_NOTIMPL; }
  HRESULT GetProfileSettingsSize(int index, int* size) override;
  HRESULT GetProfileSettings(int index, char* buffer, int size) override;
  HRESULT GetProfileCodecCapSize(int index, int* size) override;
  HRESULT GetProfileCodecCap(int index, char* buffer, int size) override;
  // The codec name goes to the sub-plug-in as its codec number (CodecSelector).
  HRESULT GetProfileCapSize(int index, const char* codec, int* size) override;
  HRESULT GetProfileCap(int index, const char* codec, char* buffer, int size) override;
  HRESULT SetProfileSettings(int index, char* settings) override;

  // ---- IQVNetDevAudioOut ----
  HRESULT EnableAudioOut(BOOL on) override;
  HRESULT SendAudioOut(LONG length, char* data) override;
  HRESULT GetAudioOutFormat(AM_MEDIA_TYPE** out) override;

  // ---- object lifetime ----
  void RequestObjectStop() override;
  // Stops polling and the stream, and ends every object of the sub-plug-in through its library.
  void StopObjectThreads() override;
  // Also a sub-plug-in thread inside one of this object's callbacks.
  bool OnObjectThread() const override;

  const std::string& PluginFolder() const { return m_pluginFolder; }

 private:
  // Discovery: the names of the folder's sub-plug-ins of version 1.0 and their models.
  void EnumSubPlugins();
  // Makes the sub-plug-in that model names ("<name> - ...", a name found at discovery) the loaded
  // one: the one loaded already stays; another one's objects are first ended through its own
  // library. With a null model the device at the address is identified first. S_OK, E_POINTER
  // (no model and no identification) or E_FAIL.
  HRESULT LoadSubPlugin(const char* model, const char* address, int port, const char* user, const char* password);
  // Ends every object of the loaded sub-plug-in and lets the library go. Under m_switchLock.
  void EndSubPluginObjects();
  // The sub-plug-in's DIO object initialised with the connection's settings; polling started.
  void RestartDio();
  void SendPtz(int command, int value);
  // Stops the stream of the SRV object (no callback comes once it returns, unless called inside
  // one of the object's callbacks).
  void StopStream();
  bool OnCallbackThread() const;

  // The relays the sub-plug-in calls; context is the object.
  static void SubPluginFrameCallback(void* context, int mediaType, int frameType, uint32_t timeLow, uint32_t timeHigh,
                         int32_t length, int frameRate, int width, int height, char* data);
  static void ForwardStatusToHost(void* context, int code);
  void OnSubPluginFrame(CODEC_TYPE codec, int frameType, uint32_t timeLow, uint32_t timeHigh, int32_t length,
                        int frameRate, int width, int height, char* data);

  // A call of an entry with the object *handle under m_lock: S_OK when it answers 0, E_FAIL
  // otherwise or without the object or the entry.
  template <class Fn, class... Args>
  HRESULT CallEntry(rqplg::Handle COemPluginDevice::*handle, Fn vplg::Entries::*entry, Args... args);

  mutable std::recursive_mutex m_lock;
  std::mutex m_switchLock;
  std::shared_ptr<vplg::SubPlugin> m_plugin;
  rqplg::Handle m_hSrv = nullptr;
  rqplg::Handle m_hPtz = nullptr;
  rqplg::Handle m_hDio = nullptr;
  rqplg::Handle m_hProfile = nullptr;
  std::string m_pluginFolder;
  std::atomic<int> m_connected{0};
  char m_szPluginName[256] = "RQPLG";
  char m_szProfileName[256] = "";
  int m_transport = 1;
  std::vector<std::string> m_names;
  std::vector<std::string> m_models;  // "<name> - <model>"
  AM_MEDIA_TYPE m_talkFormat{};
  WAVEFORMATEX m_talkWave{};
  int m_panMin = 0, m_panMax = 0, m_tiltMin = 0, m_tiltMax = 0;
  std::atomic<int> m_dioPolling{1};
  netdev::CDioPoller m_poller;
  // Frames reach the host only between StartRecieve and Disconnect, and never once the object is
  // being released (the relay's mute).
  std::atomic<bool> m_streamOn{false};
  netdev::CallbackRelay m_callbackRelay{this};
};

namespace vplg {
// The codec number a sub-plug-in gets for a codec name ("MJPEG", "MPEG4", "H264", in any case, "H.264"
// too): its CODEC_TYPE; 0 for any other name.
int CodecSelector(const char* codec);
// The CODEC_TYPE of a frame's media type; CODEC_UNKNOWN for a type the interface does not know.
CODEC_TYPE CodecOfMedia(int mediaType);
}  // namespace vplg
