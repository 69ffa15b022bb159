// CGenericCamDevice: the INI-driven device class of the framework. A description file beside the
// driver library (brand, default login, model sections, CGI and RTSP URL templates, PTZ commands,
// image ranges, profile marks) drives every feature; a feature whose "<feature>.method" reads
// "ONVIF" goes to COnvifDevice instead.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/msg_window.h"
#include "framework_a/cgi_ptz.h"
#include "framework_a/cgi_request.h"
#include "framework_a/onvif_device.h"
#include "framework_a/profile_parser.h"
#include "platform/thread.h"

inline constexpr GUID kGenericDriverId = platform::Guid("{8A5BD446-4E65-44BD-AAC4-6F451A5959DC}");
inline constexpr int kGenericDriverVersion = 2012110101;

// This generation's PTZ action codes: what its BuildPTZCommand (and its leaves') is handed (the
// first column of generic::CgiPtzKeys), and, for ptz.method "ONVIF", the messages of
// COnvifDevice's own worker.
enum GenericPtzMessage : int {
  kPtzPanLeft = 1, kPtzPanRight = 2, kPtzTiltUp = 3, kPtzTiltDown = 4, kPtzZoomIn = 5, kPtzZoomOut = 6,
  kPtzSetPreset = 7, kPtzGotoPreset = 8, kPtzFocusNear = 10, kPtzFocusFar = 11, kPtzFocusAuto = 12,
  kPtzIrisOpen = 13, kPtzIrisClose = 14, kPtzIrisAuto = 15, kPtzAutopanStart = 16, kPtzAutopanStop = 17,
  kPtzReset = 18, kPtzPanSpeed = 20, kPtzTiltSpeed = 21,
};

class CGenericCamDevice : public COnvifDevice {
 public:
  // build: the row of the build the object carries (framework_a/build_options.h).
  explicit CGenericCamDevice(const BuildOptions& build = builds::kGenerationA);
  ~CGenericCamDevice() override;

  DECLARE_IUNKNOWN
  // Brand, extended data callback, driver information; every other id goes to CNetDevice.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- primary operations ----
  int BeforeVideoStreaming(SOCKET&) override { return 0; }
  int StreamingVideoData(SOCKET&) override { return 0; }
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  // PTZ capabilities from the model section; returns ptz.support. Leaves override it.
  HRESULT GetPTZCapabilities(_tagPTZINFO* info) override;
  // The request of a worker message (stop 0) or of the stop of a move (stop 1) into out; 1 when
  // one was written. method may be changed (1 GET, 2 POST, 3 PUT).
  virtual int BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method);

  // ---- IDVRCreateIPCam ----
  // search.method "ONVIF" goes to COnvifDevice's search, with the INI default login.
  HRESULT SearchIPCam(int option, int* count) override;
  // The connected target with [brand] default_username and default_password.
  ConnectTarget SearchTarget() override;
  HRESULT GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* mac) override;
  HRESULT CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) override;
  HRESULT GetSupportedIPCamModel(int index, char* text) override;

  // ---- IQVNetDevSrcCtrl ----
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  void Disconnect() override;
  void StopStreamClients() override;
  HRESULT LoadRTSPClient(char* path) override;
  HRESULT SetRTSPCommand(char* text) override;
  HRESULT SetRTSPTransport(int mode) override;

  // ---- object lifetime ----
  // The CGI exchanges in flight end too.
  void RequestObjectStop() override;
  // The clients of the INI-driven streams and the PTZ worker stop too.
  void StopObjectThreads() override;

  // ---- IQVNetDevPTZCtrl ----
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void DeinitPTZCtrl() override;
  void PanLeft(bool) override { PostMove(kPtzPanLeft, 0); }
  void PanRight(bool) override { PostMove(kPtzPanRight, 0); }
  void TiltUp(bool) override { PostMove(kPtzTiltUp, 0); }
  void TiltDown(bool) override { PostMove(kPtzTiltDown, 0); }
  void ZoomIn(bool) override { PostMove(kPtzZoomIn, 0); }
  void ZoomOut(bool) override { PostMove(kPtzZoomOut, 0); }
  void SetPreset(int preset) override { PostAlways(kPtzSetPreset, preset); }
  void GotoPreset(int preset) override { PostAlways(kPtzGotoPreset, preset); }
  void FocusNear(bool) override { PostMove(kPtzFocusNear, 0); }
  void FocusFar(bool) override { PostMove(kPtzFocusFar, 0); }
  void FocusAutoOn() override { PostMove(kPtzFocusAuto, 1); }
  void FocusAutoOff() override { PostMove(kPtzFocusAuto, 0); }
  void IrisOpen(bool) override { PostMove(kPtzIrisOpen, 0); }
  void IrisClose(bool) override { PostMove(kPtzIrisClose, 0); }
  void IrisAutoOn() override { PostMove(kPtzIrisAuto, 1); }
  void IrisAutoOff() override { PostMove(kPtzIrisAuto, 0); }
  void AutopanStart() override { PostAlways(kPtzAutopanStart, 0); }
  void AutopanStop() override { PostAlways(kPtzAutopanStop, 0); }
  void Reset() override { PostAlways(kPtzReset, 0); }
  void SetPanSpeed(int speed) override;
  void SetTiltSpeed(int speed) override;

  // ---- IQVNetDevBrandInfo, IQVNetDevDriverInfo (the rest is COnvifDevice's) ----
  GUID GetDriverID() override { return kGenericDriverId; }
  int GetDriverVersion() override { return kGenericDriverVersion; }
  // ---- IQVNetDevExtDataCallback ----
  HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) override;

  // ---- IQVNetDevStreamProfile (a leaf hands the interface out) ----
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

  // ---- description files ----
  // Points the object at other description files (tests) and reads brand, model list and
  // defaults again, as construction does.
  void SetDescriptionFiles(const std::string& iniPath, const std::string& incPath);
  const std::string& IncPath() const { return m_szIncPath; }
  void LoadModelList();
  int IsOnvifMethod(const char* section, const char* key) const;
  int GetIniInt(const char* section, const char* key, int def) const;
  std::string GetIniString(const char* section, const char* key, const char* def = "") const;
  // nullopt when the key is absent (an empty value is present).
  std::optional<std::string> FindIniString(const std::string& section, const std::string& key) const;
  int GetIncInt(const char* section, const char* key, int def) const;
  std::string GetIncString(const char* section, const char* key, const char* def = "") const;
  // The current model section (set by Connect and InitPTZCtrl, read by the PTZ worker too).
  std::string ModelSection() const;
  void SetModelSection(const std::string& section);
  int GetModelInt(const char* key, int def) const { return GetIniInt(ModelSection().c_str(), key, def); }
  std::string GetModelString(const char* key, const char* def = "") const {
    return GetIniString(ModelSection().c_str(), key, def);
  }
  int GetSectionInt(const char* key, int def) const { return GetIncInt(ModelSection().c_str(), key, def); }
  std::string GetSectionString(const char* key, const char* def = "") const {
    return GetIncString(ModelSection().c_str(), key, def);
  }
  const std::string& GetBrandName() const { return m_szBrandName; }
  void GetCredentials(const char* user, const char* password, std::string* userOut, std::string* passwordOut) const;

  // ---- model names ----
  static void SkipBrandPrefix(std::string* text);
  static void CutAtBrandSeparator(std::string* text);
  // An identification text "<brand> - <model>" as its brand (before " - ") and its model (after it).
  static void SplitBrandAndModel(const std::string& text, std::string* brand, std::string* model);
  // E_FAIL without `name`; 1 when no entry matches; 0 on a match (out: the longest match).
  int MatchModelName(const std::string& section, const std::string& model, std::string* out) const;
  // The number N of the first section "model<N>" whose names match, 0 when none does (a section
  // without names ends the walk); *defaultSection (when given) gets the number of the last visited
  // section whose "default" is nonzero, and is left as it was when there is none.
  int FindModelIndex(const std::string& model, int* defaultSection = nullptr) const;
  // The section Connect, InitPTZCtrl and InitProfileCtrl use for a model: its match, else, in a
  // build with default sections, the default section (model1 without one); else 0.
  int ModelSectionFor(const std::string& model) const;
  int FindSupportedModel(const std::string& model, std::string* out);
  void ApplyBrandAlias(std::string* brand) const;
  void ApplyModelAlias(std::string* model) const;
  int IsModelExcluded(const std::string& model) const;
  int ReadIncBrandName(std::string* out) const;
  int MapIncModelPrefix(std::string* model) const;
  int LookupIncModel(std::string* model) const;
  // The substream names of a model section: the shared ones, else the section's own.
  std::vector<std::string> SubstreamNames(const std::string& section) const;
  // A model section's stream_count or profile_count numbers streams of its own, with no entry
  // behind each to stop at: a count beyond any camera's streams is cut to this many.
  static constexpr int kMostNumberedStreams = 64;
  // The section's count of key (1 when it has none), cut to kMostNumberedStreams.
  static int NumberedCount(const platform::IniDocument& doc, const std::string& section, const char* key);

  // ---- CGI requests (results: S_OK, E_ACCESSDENIED, E_ABORT, E_NOINTERFACE, E_FAIL) ----
  HRESULT GetCgiProperty(const char* host, int port, const char* user, const char* password,
                         const std::string& section, const std::string& key, std::string* out);
  HRESULT SetCgiProperty(const char* host, int port, const char* user, const char* password,
                         const std::string& section, const std::string& key, int value, std::string* out);
  HRESULT CgiRequest(const char* host, int port, const char* user, const char* password, const std::string& request,
                     std::string* reply, int replySize = generic::kCgiReplySize);
  HRESULT CgiGetValue(const char* host, int port, const char* user, const char* password, const std::string& request,
                      const char* pattern, const char* pattern2, const char* endPattern, std::string* out);
  // The request text with the authorization template inserted; nullopt when the template is refused.
  std::optional<std::string> WithAuthTemplate(const std::string& request, const char* user,
                                              const char* password) const;

  // ---- streams ----
  // The context the clients of the INI-driven streams call the relays with.
  void* RelayContext() { return static_cast<COnvifDevice*>(this); }
  HRESULT OpenRtspClient(const std::string& path);
  HRESULT OpenSecondRtspClient(const std::string& path);
  void ApplyRTSPStreamInfo();
  // The path and options of a URL key of the model section, after a camera-supplied replacement.
  struct UrlValue {
    std::string path;
    std::string controlPath;  // template of rtsp_use_control_path
    int portIndex = 0;        // number of rtsp_use_port, 0 when none
  };
  UrlValue ReadStreamUrlKey(const std::string& key);
  UrlValue ReadSubstreamUrlKey(const std::string& key, const std::string& codecWord, const std::string& selector);
  static int TakeNamedOption(std::string* text, const char* name, std::string* out);
  int GetRtspPort(int n);
  void GetRtspUrl(int n, std::string* url);
  void SaveRtspControlPath(const std::string& text);
  // The stream number after "Stream", the profile number after "Profile" (1 when no number
  // follows) and the codec ("H.264", else "MPEG4", else "MJPEG") a model or selection text names;
  // without a codec word the stream is a custom one when customWithoutCodec.
  void ReadStreamSelection(const std::string& text, bool customWithoutCodec);
  // The selector of the connected stream: the RTSP command text, else the model name's parentheses.
  std::string StreamSelector() const;
  // The host's RTSP command text (SetRTSPCommand), which a stream's set-up reads on the object's
  // own threads as well.
  std::string RtspCommandText() const;
  void SetRtspCommandText(const std::string& text);
  // A copy of the login Connect took: an SDK's thread, or a stream's set-up after its end, reads it
  // while a host thread may connect again.
  struct Login {
    std::string user, password;
  };
  Login LoginCopy() const;
  // Stores the login (only what changed is written), under the lock LoginCopy takes.
  void SetLogin(const std::string& user, const std::string& password);
  void LoadProfilesFromIni(int modelIndex);
  void AddSubstreamProfiles(const std::string& section, const std::string& urlKey, const std::string& codecWord);
  void LoadIncProfile(const std::string& model);

  // ---- PTZ ----
  // The CGI PTZ worker (ptz.method other than "ONVIF"); its clock is a seam set before InitPTZCtrl.
  generic::CgiPtzWorker& PtzWorker() { return m_ptz; }
  void SetPtzClock(std::function<uint32_t()> clock) { m_ptz.SetClock(std::move(clock)); }
  bool PtzRunning() const { return m_ptz.Running(); }
  int FormatIniTemplate(const char* key, std::string* out, int argument) const;

  // Shuts down every CGI exchange in flight (release).
  void AbortCgiRequests() { m_cgiSockets.ShutdownAll(); }
  // The set of the CGI exchanges in flight, for requests a later generation sends itself.
  onvif::SocketSet* CgiSockets() { return &m_cgiSockets; }

 protected:
  // Where Connect goes on for a model whose stream or image method is "ONVIF" (and for an empty
  // model text): COnvifDevice's Connect here; a later generation's ONVIF class in its own build.
  virtual HRESULT ConnectOnvif(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                               int streamNumber, CODEC_TYPE codec, char* model) {
    return COnvifDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
  }
  // PTZ goes to COnvifDevice (ptz.method "ONVIF", where the build reads it).
  bool PtzOnvif() const { return m_build.ptzMethodOnvif && IsOnvifMethod(ModelSection().c_str(), "ptz.method"); }
  // To COnvifDevice's worker (ONVIF) or to the CGI worker: moves while fewer than two messages
  // wait, the rest always.
  void PostMove(int code, int parameter);
  void PostAlways(int code, int parameter);
  void ReadConstructionValues();
  virtual void RegisterModel(const std::string& section, const std::string& entry, const std::string& urlKey,
                             const std::string& codecWord);

 public:
  // The profile list: built and read on the host's threads (InitProfileCtrl, LoadProfiles, the
  // profile slots, Connect). Its profiles are read and changed under m_csIniProfiles, which is
  // never held across a request to the camera: a LoadProfiles on another host thread may replace
  // the list meanwhile, so a driver that asks the camera about a profile finds it again afterwards.
  generic::CProfileParser m_ProfileParser{'=', ',', "\r\n@#,;&"};
  std::recursive_mutex m_csIniProfiles;
  // The stream chosen: atomics Connect writes on the host's thread; the stream set-up reads them.
  std::atomic<int> m_nStreamNo{0};
  std::atomic<int> m_nProfileNo{0};
  std::atomic<int> m_nSelectedCodec{0};
  std::atomic<int> m_bCustomStream{0};
  // The INI path's clients: made, opened and destroyed on the host's thread (LoadRTSPClient,
  // AfterConnect, Disconnect); stopped by StopObjectThreads. The open flag is atomic for the relays.
  // The video client (0) and the audio client (1), marked and muted as the object's (the relays
  // they call are COnvifDevice's, under its session's mute, which RequestObjectStop sets).
  RtspSession m_cgiRtsp{static_cast<const COnvifDevice*>(this)};
  IRTSPClientEx2* VideoClient() const { return m_cgiRtsp.Get(0); }
  IRTSPClientEx2* AudioClient() const { return m_cgiRtsp.Get(1); }
  std::atomic<int> m_bAudioClientOpen{0};
  std::unique_ptr<netdev::CMsgWindow> m_pAudioWarning;
  std::unique_ptr<netdev::CMsgWindow> m_pFirmwareWarning;
  // Values of the description files and of the login: written by construction,
  // SetDescriptionFiles and Connect (and the detection) on the host's thread, read there after.
  std::string m_szSubstreamSection = "resolution";
  int m_nSubstreamCount = 0;
  std::string m_szAuthTemplate;
  int m_bWhiteBrand = 0;
  int m_bCustomBrand = 0;
  std::string m_szIncPath;
  int m_nCapsFlag3 = 1;
  std::string m_szIniDefaultUser, m_szIniDefaultPassword;
  std::string m_szDetectUser, m_szDetectPassword;
  int m_nRtspPort = 554;

  // PTZ: address, login and the preset range written by InitPTZCtrl (GetPTZCapabilities) on the
  // host's thread before the worker starts, read by the builders on the worker's thread; the
  // support flag an atomic. Speeds, ranges and the move in progress are the worker's.
  std::atomic<int> m_bPTZSupport{1};
  int m_nPTZCameraID = 0;
  std::string m_szPTZAddress;
  int m_nPTZHttpPort = 80;
  std::string m_szPTZUser, m_szPTZPassword;
  char m_szPTZModel[256] = "Generic";
  int m_nCgiPresetStart = 1;
  int m_nCgiPresetCount = 100;

  // Profiles: written by InitProfileCtrl on the host's thread, read by the profile slots there.
  int m_nProfileCameraID = 0;
  std::string m_szProfileAddress, m_szProfileUser, m_szProfilePassword;
  int m_nProfileModelIndex = 1;
  int m_bProfileOnvif = 0;
  int m_nProfileHttpPort = 80;
  std::atomic<int> m_nRtspTransport{-1};
  int m_nGetMask = 0, m_nCapMask = 0;

 private:
  // Its own lock: every CGI exchange adds itself, the object's stop shuts them down.
  onvif::SocketSet m_cgiSockets;
  // Guards the model section's name (ModelSection), written by Connect and InitPTZCtrl, read by
  // the PTZ worker too.
  mutable std::mutex m_sectionLock;
  // Guards the login Connect writes (m_szLoginUser, m_szLoginPassword) and the RTSP command text
  // against the readers on the object's own threads (LoginCopy, RtspCommandText).
  mutable std::mutex m_loginLock;
  // The login Connect took: written by SetLogin on the host thread that connects, read through
  // LoginCopy on every other thread (another host thread's CGI, a stream's set-up, an SDK's
  // thread), so no one reads the texts while they are rewritten.
  std::string m_szLoginUser, m_szLoginPassword;
  // Set on the thread of an ONVIF identification (COnvifDevice::GetIPCamModel calls CheckIPCamModel).
  static thread_local bool m_inOnvifDetect;
  // Its threads call the leaf's BuildPTZCommand: StopObjectThreads, which the most-derived
  // destructor calls, joins them before any member of the leaf goes. Its own locks.
  generic::CgiPtzWorker m_ptz{[this](unsigned code, int stop, std::string* out, int parameter, int* method) {
    return BuildPTZCommand(static_cast<int>(code), stop, out, parameter, method);
  }};
};
