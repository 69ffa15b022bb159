// pseudo_cam's object: a brand of its own over other driver libraries of the system (sub-drivers)
// named in its INI file. Searches, identifications and the model list ask every sub-driver and
// rename what they report to the brand; the device calls go to one chosen sub-driver.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/callback_relay.h"
#include "devbase/netdev_interfaces.h"
#include "platform/module.h"
#include "platform/unknown.h"

namespace pseudo {

// The model text of a listed or found device as the brand reports it, and the text comparisons
// the lists use; pure functions over the texts.
//
// True when text starts with prefix, compared without regard to case over the prefix's length.
bool StartsWithNoCase(const std::string& text, const std::string& prefix);
// [Brand] model_name.match: comma-separated fragments, each with its leading blanks and tabs
// skipped; a bare model is accepted when it contains one of them (case-sensitive), or when the
// list is empty or has an empty item.
bool IsModelNameAccepted(const std::string& matchList, const std::string& bareModel);
// A sub-driver file name from the INI as a file of the driver folder: only a bare name, without
// "/", "\" or "..", of at most 127 characters.
bool IsBareLibraryName(const std::string& name);
// The length of a local profile name: from the entry's first "(" to the next ")" (the name and
// one), 1 without a "(" (or without a ")" after it: the rest of the text is the name).
int ProfileNameSize(const std::string& entry);
// The name itself: between "(" and the next ")", empty without a "(".
std::string ProfileName(const std::string& entry);

}  // namespace pseudo

// One loaded sub-driver object: its library and the interfaces the object answered. The
// interfaces are released, in the order they were asked for, before the library is closed.
struct CSubDriver {
  int index = -1;
  int version = 0;  // GetDriverVersion, 0 without IQVNetDevDriverInfo
  platform::DynLib library;
  IDVRCreateIPCam* create = nullptr;
  IQVNetDevSrcCtrl* src = nullptr;
  IQVNetDevVideoProcAmp* procAmp = nullptr;
  IQVNetDevPTZCtrl* ptz = nullptr;
  IQVNetDevDioCtrl* dio = nullptr;
  IQVNetDevExtDataCallback* extData = nullptr;
  IQVNetDevDriverInfo* driverInfo = nullptr;
  IQVNetDevAudioOut* audioOut = nullptr;
  IQVNetDevStreamProfile* profile = nullptr;
  ~CSubDriver();
};

class CBrandAliasDevice : public CUnknown,
                          public IDVRCreateIPCam,
                          public IQVNetDevSrcCtrl,
                          public IQVNetDevVideoProcAmp,
                          public IQVNetDevPTZCtrl,
                          public IQVNetDevDioCtrl,
                          public IQVNetDevBrandInfo,
                          public IQVNetDevExtDataCallback,
                          public IQVNetDevDriverInfo,
                          public IQVNetDevAudioOut,
                          public IQVNetDevStreamProfile {
 public:
  static constexpr GUID kDriverId = platform::Guid("{0BB20CE7-A13E-4BBD-89CF-BEE8EB89D53F}");
  static constexpr int kDriverVersion = 2012110101;
  // The version a sub-driver's RTSP command and transport calls need.
  static constexpr int kRtspCommandVersion = 2012110100;

  // Reads the INI and ".inc" files beside the library; loads no sub-driver.
  CBrandAliasDevice();
  ~CBrandAliasDevice() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- object lifetime ----
  // A sub-driver's thread inside one of this object's relays counts as the object's own: a last
  // Release there is finished on the joiner, which releases the sub-drivers (each joins its own
  // threads) and closes their libraries away from their threads.
  bool OnObjectThread() const;
  // The relays hand nothing more to the host.
  void RequestObjectStop() { m_callbackRelay.Mute(); }
  // Releases every held sub-driver; their threads end inside their own release.
  void StopObjectThreads();

  // ---- IDVRCreateIPCam ----
  HRESULT SearchIPCam(int mode, int* count) override;
  HRESULT GetIPCamModelFromSearch(int index, char* model, char* address, int* port) override;
  HRESULT GetSupportedIPCamModelCount(int* count) override;
  HRESULT GetSupportedIPCamModel(int index, char* text) override;
  HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) override;
  HRESULT CreateIPCamChannelCreator(char*, int, char*, char*, bool, IDVRLiveChannel**) override { return E_NOTIMPL; }
  HRESULT GetIPCamCaps(int modelIndex, _tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT GetIPCamModel(char* ipAddress, int port, char* user, char* password, char* model,
                        char* extra) override;
  HRESULT GetIPCamModelFromSearchEx(int index, char* model, char* address, int* port, char* extra) override;

  // ---- IQVNetDevSrcCtrl ----
  // The stream's sub-driver gets this object as its host context and this object's relays as its
  // callbacks; the relays call the host's callbacks with the host's context.
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNo, CODEC_TYPE codec, char* model) override;
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  void Disconnect() override;
  _tagVideoParams* GetVideoParams() override;
  _tagAudioParams* GetAudioParams() override;
  void SetAudio(int on) override;
  int IsCamAlive() override;
  void GetModelName(char* out) override;
  int GetNumbsOfVideoPort() override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;
  HRESULT LoadRTSPClient(char* path) override;
  HRESULT SetRTSPCommand(char* text) override;
  HRESULT SetRTSPTransport(int transport) override;

  // ---- IQVNetDevVideoProcAmp ----
  HRESULT GetVideoProcRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmp(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmp(LONG property, LONG value) override;

  // ---- IQVNetDevPTZCtrl ----
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void DeinitPTZCtrl() override;
  int GetPortocalCounts() override;
  void GetSupportedProtocal(int index, PTZ_PROTOCAL* out) override;
  void PanLeft(bool start) override;
  void PanRight(bool start) override;
  void TiltUp(bool start) override;
  void TiltDown(bool start) override;
  void ZoomIn(bool start) override;
  void ZoomOut(bool start) override;
  void SetPreset(int preset) override;
  void GotoPreset(int preset) override;
  void IrisOpen(bool start) override;
  void IrisClose(bool start) override;
  void IrisAutoOn() override;
  void IrisAutoOff() override;
  void FocusFar(bool start) override;
  void FocusNear(bool start) override;
  void FocusAutoOn() override;
  void FocusAutoOff() override;
  void AutopanStart() override;
  void AutopanStop() override;
  void Reset() override;
  void CustomCommand(int code, char* text) override;
  void OSDMenu() override;
  void OSDEnter() override;
  void SetPanSpeed(int speed) override;
  void SetTiltSpeed(int speed) override;
  void SetAutopanP1() override;
  void SetAutopanP2() override;

  // ---- IQVNetDevDioCtrl ----
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  void DeinitDioCtrl() override;
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int port, int* state) override;
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override;
  HRESULT SetAlarmInterval(ULONG interval) override;

  // ---- IQVNetDevBrandInfo ----
  ULONG GetVersion() override { return kBrandInfoVersion; }
  int GetBrandCount() override { return 1; }
  // Appends the brand name to the text *names points to.
  HRESULT GetBrandNames(char** names) override;

  // ---- IQVNetDevExtDataCallback ----
  HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) override;

  // ---- IQVNetDevDriverInfo: the chosen sub-driver's, else this library's own ----
  GUID GetDriverClassID() override;
  GUID GetDriverID() override;
  HRESULT GetDriverName(char* out) override;
  int GetDriverVersion() override;

  // ---- IQVNetDevAudioOut ----
  HRESULT EnableAudioOut(BOOL on) override;
  HRESULT SendAudioOut(LONG length, char* data) override;
  HRESULT GetAudioOutFormat(AM_MEDIA_TYPE** out) override;

  // ---- IQVNetDevStreamProfile: the chosen sub-driver's, else the local list ----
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
  HRESULT GetProfileCapSize(int index, const char* codec, int* size) override;
  HRESULT GetProfileCap(int index, const char* codec, char* buffer, int size) override;
  HRESULT SetProfileSettings(int index, char* settings) override;

 private:
  using SubDriverRef = std::shared_ptr<CSubDriver>;
  struct ModelEntry {
    int driver;
    std::string text;
  };
  struct SearchEntry {
    std::string address;
    int port;
    std::string model;
    HRESULT result;
  };
  // A sub-driver object made for one probe (identification, search, list); released and its
  // library closed when it goes.
  struct Probe {
    platform::DynLib library;
    IDVRCreateIPCam* create = nullptr;
    ~Probe() {
      if (create) create->Release();
    }
  };

  void ReadSettings();
  // The library of sub-driver k (0-based), opened from the driver folder; false when the INI
  // names none, names a path rather than a file of the folder, or the library does not open.
  bool OpenDriverLibrary(int index, platform::DynLib* library) const;
  std::unique_ptr<Probe> LoadDriverLibrary(int index) const;
  // Chooses sub-driver k for the next calls; the one the host connected stays loaded beside it.
  void SelectDriver(int index);
  static int GetSubDriverVersion(IUnknown* object);
  // The default credentials for sub-driver k: [P<k+1>] default_username and default_password
  // where given, else the [Brand] ones.
  void ApplyDriverDefaults(int index);
  void GetCredentials(const char* user, const char* password, std::string* userOut, std::string* passwordOut);
  // A host's Connect under way: Disconnect marks it cut and stops the sub-driver object that
  // identifies the model for it, so a Connect still choosing its sub-driver fails at once.
  struct ConnectInFlight {
    bool cut = false;                     // under m_connectLock
    IQVNetDevSrcCtrl* prober = nullptr;  // under m_connectLock: the identifying object, while it asks
  };
  // Asks each sub-driver in turn; for a Connect (connect given), a Disconnect meanwhile ends the
  // identification with E_FAIL.
  HRESULT IdentifyModel(const char* address, int port, const char* user, const char* password, char* modelOut,
                        char* extra, int* index, ConnectInFlight* connect = nullptr);
  // Whether a Disconnect cut connect.
  bool IsCut(const ConnectInFlight& connect);
  bool FindDriverForModel(const char* model, char* modelOut);
  std::vector<ModelEntry> BuildModelList();
  int MapAliasToModel(std::string* text) const;
  std::string ManufacturerName() const;
  // "%s - %s" of the brand name and text, cut at 127 characters.
  std::string BrandText(const std::string& text) const;
  std::string SectionOf(int index) const { return "P" + std::to_string(index + 1); }

  // The sub-driver for PTZ, digital I/O, profiles and the driver information: the one chosen last.
  SubDriverRef Chosen();
  // The sub-driver for the stream calls: the one the host connected, else the chosen one.
  SubDriverRef Streaming();
  // Held sub-drivers are let go through here: on a thread inside a relay, their release (which
  // waits for their threads) and the closing of their library go to the joiner.
  SubDriverRef Hold(std::unique_ptr<CSubDriver> sub);

  static void RelayData(void* self, CODEC_TYPE codec, ULONG kind, LONG length, int rate, int width, int height,
                        char* data);
  static void RelayStatus(void* self, int code);
  static void RelayExtData(void* self, CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length, int rate,
                           int width, int height, char* data);

  // Constant after construction.
  std::string m_szName;
  std::string m_szDriverFolder;  // with its trailing '/'
  std::string m_szIniPath;
  std::string m_szIncPath;
  int m_nDriverCount = 0;
  int m_nCheckIncludeName = 1;
  int m_nCustomBrand = 0;
  std::string m_szBrandUser, m_szBrandPassword;  // [Brand] default_username, default_password

  // One lock for the choice of sub-driver and everything below; no call into a sub-driver and no
  // release of one is made while it is held, so a host acting inside a callback never waits on it
  // for long.
  mutable std::mutex m_lock;
  // The host's Connects under way (each on its own host thread's stack). Disconnect stops their
  // identifying objects with it held, so none is released meanwhile.
  std::mutex m_connectLock;
  std::vector<ConnectInFlight*> m_connecting;
  SubDriverRef m_chosen;
  SubDriverRef m_connected;
  std::string m_szDefaultUser, m_szDefaultPassword;
  std::string m_szRtspClientPath;
  int m_nAudio = 0;
  std::string m_szRtspCommand;
  int m_nRtspTransport = 0;
  int m_nProfileCount = 0, m_nProfileStart = 0;
  std::vector<ModelEntry> m_ModelList;
  std::vector<SearchEntry> m_SearchList;

  // Read by the relays on the sub-drivers' threads.
  std::atomic<void*> m_pHostContext{nullptr};
  std::atomic<PFN_DATA_CALLBACK> m_pfnData{nullptr};
  std::atomic<PFN_STATUS_CALLBACK> m_pfnStatus{nullptr};
  std::atomic<PFN_EXT_DATA_CALLBACK> m_pfnExtData{nullptr};
  // The sub-drivers' callbacks pass through it to the host's above.
  netdev::CallbackRelay m_callbackRelay{this};
};
