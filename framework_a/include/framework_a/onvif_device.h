// COnvifDevice: the device class of the framework that speaks ONVIF (SOAP 1.2 over HTTP,
// WS-Discovery, RTSP for media). Derives from CNetDevice and answers the brand, driver
// information, extended data callback, stream profile and imaging interfaces itself.
#pragma once

#include <atomic>
#include <functional>
#include <limits>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "devbase/net_device.h"
#include "common/device_clock.h"
#include "common/msg_window.h"
#include "devbase/video_extra_data.h"
#include "framework_a/build_options.h"
#include "framework_a/onvif_device_msgs.h"
#include "platform/msg_thread.h"
#include "framework_a/onvif_media_msgs.h"
#include "framework_a/onvif_ptz_io_msgs.h"
#include "framework_a/soap_transport.h"
#include "framework_a/transport_retries.h"
#include "onvif_cam_sec/onvif_cam_sec.h"
#include "platform/datagram.h"
#include "platform/module.h"
#include "platform/system_time.h"
#include "rtsp_client/client_session.h"

inline constexpr GUID kOnvifDriverId = platform::Guid("{3C351DB9-EA6E-456E-AE3C-0C0AE0BAE154}");
inline constexpr int kOnvifDriverVersion = 2012110100;
// The caller's buffer of the framework's GetSupportedIPCamModel: a brand name of the plug-in INI,
// " - " and a model name.
inline constexpr size_t kSupportedModelTextSize = 128;

namespace onvif {
// True when the manufacturer begins with an entry (any case) of the comma-separated list [brand]
// exclude_device_from_request_on_search of the INI (default "Hikvision"); an empty entry (an
// empty value, two commas in a row, a trailing comma) matches every manufacturer.
bool IsDeviceExcludedFromSearchRequest(const std::string& iniPath, const char* manufacturer);
}  // namespace onvif

class COnvifDevice : public CNetDevice,
                     public CMsgThread,
                     public IQVNetDevBrandInfo,
                     public IQVNetDevExtDataCallback,
                     public IQVNetDevDriverInfo,
                     public IQVNetDevStreamProfile,
                     public IQVNetDevImaging {
 public:
  // build: the row of the build the object carries (the classes over this one read it).
  explicit COnvifDevice(const BuildOptions& build = builds::kGenerationA);
  ~COnvifDevice() override;

  const BuildOptions& Options() const { return m_build; }

  DECLARE_IUNKNOWN
  // Brand, extended data callback, driver information, stream profile, imaging in this order,
  // then CNetDevice's answers.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  // The last release made on a thread of the object (a host releasing inside a callback of the
  // RTSP client) hands the destruction to the joiner: the destructor stops the client, which
  // waits for that very callback, and unloads the client's library under it.
  ULONG NonDelegatingRelease() override;
  // The base's, with reopening ended, the SOAP exchanges in flight cut short and the relay of the
  // RTSP clients' callbacks muted, so nothing reaches the host after its last release.
  void RequestObjectStop() override;
  // The RTSP clients' threads (each waits for a callback in flight), the digital-I/O thread and
  // the PTZ worker, then the base's: none calls into the object afterwards. The most derived
  // destructor calls RequestObjectStop and this before any member goes.
  void StopObjectThreads() override;
  // The base's threads, or a thread inside one of the RTSP client's callbacks for this object.
  bool OnObjectThread() const override;

  // ---- primary operations ----
  int BeforeVideoStreaming(SOCKET&) override { return 0; }
  int StreamingVideoData(SOCKET&) override { return 0; }
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override;
  // Audio 1, PTZ 1, digital I/O m_bDioSupported.
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- PTZ (the worker and its repeat thread) ----
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void DeinitPTZCtrl() override { StopPTZWorker(); }
  // Moves: post while fewer than m_nPTZQueueLimit messages wait; the start/stop flag is not used
  // (the auto-stop ends every move).
  void PanLeft(bool) override { PostLimited(1, 0); }
  void PanRight(bool) override { PostLimited(2, 0); }
  void TiltUp(bool) override { PostLimited(3, 0); }
  void TiltDown(bool) override { PostLimited(4, 0); }
  void ZoomIn(bool) override { PostLimited(5, 0); }
  void ZoomOut(bool) override { PostLimited(6, 0); }
  void FocusNear(bool) override { PostLimited(10, 0); }
  void FocusFar(bool) override { PostLimited(11, 0); }
  void FocusAutoOn() override { PostLimited(12, 1); }
  void FocusAutoOff() override { PostLimited(12, 0); }
  void IrisOpen(bool) override { PostLimited(13, 0); }
  void IrisClose(bool) override { PostLimited(14, 0); }
  void IrisAutoOn() override { PostLimited(15, 1); }
  void IrisAutoOff() override { PostLimited(15, 0); }
  void SetPreset(int n) override { PostPTZ(7, static_cast<uint32_t>(n)); }
  void GotoPreset(int n) override { PostPTZ(8, static_cast<uint32_t>(n)); }
  void AutopanStart() override { PostPTZ(16, 0); }
  void AutopanStop() override { PostPTZ(17, 0); }
  void Reset() override { PostPTZ(18, 0); }
  void SetPanSpeed(int speed) override;
  void SetTiltSpeed(int speed) override;
  virtual HRESULT GetPTZCapabilities(_tagPTZINFO* info);
  // The fixed part of the capabilities: flags, speed ranges (0 to 50, default 5), 255 presets,
  // zoom speed 5 and the repeat interval.
  void FillPTZCapabilities(_tagPTZINFO* info);
  // Speeds from info, then the worker (with code 9 posted) and the repeat thread, unless they run.
  HRESULT StartPTZWorker(const _tagPTZINFO& info);
  // GetNode of nodeToken to the PTZ service (the device service when the device named none).
  int RequestPTZNode(const std::string& nodeToken, _tagONVIF_PTZ_NODE* node);
  // The steps and velocity limits of a node that was read: a speed space gives the step (2 % of
  // its range), one the node does not list the step of the generic speed space (0 to 1); a
  // continuous velocity space gives the limits, one the node does not list the generic -1 to 1.
  void ApplyPTZNode(const _tagONVIF_PTZ_NODE& node);
  // Back to the steps (1.0) and limits (-1 to 1) of a device whose node is unknown.
  void ResetPTZSpaces();
  // A velocity of the axis (0 pan, 1 tilt, 2 zoom) kept inside its limits.
  float ClampPTZVelocity(int axis, float velocity) const;
  // The request of a message code ("" when it has none).
  virtual std::string BuildOnvifPTZRequest(int code, int stop, int param);
  int SendPTZCmd(const std::string& request, int code);
  // What the worker calls: the stop request of the current move (isStop) or the message's own
  // request with its parameter. Here the two-argument form.
  virtual int SendPTZCmd(const std::string& request, int code, int param, bool isStop) {
    (void)param;
    (void)isStop;
    return SendPTZCmd(request, code);
  }
  // The reply of a sent command: 1 when accepted, with the SetPreset bookkeeping of code 7.
  int FinishPTZCmd(const std::string& reply, int code);
  // Run by the worker before each message; here the preset list.
  virtual void EnsurePTZReady() { GetPTZPresets(); }
  void GetPTZPresets();
  void ClearPTZPresets();
  std::string FindPTZPresetToken(const std::string& name);
  void SetPTZPresetEntry(const std::string& token, const std::string& name);
  void StopPTZWorker();
  void PTZRepeatThread();
  size_t PTZPresetCount();

  // The worker's handler; the INI-driven class overrides it and hands ONVIF PTZ back here.
  int ThreadMessageProc(uint32_t code, uint32_t flags, void* param) override;
  // One PTZ message of the worker: the stop of the move in progress where needed, then the command.
  int SendPTZMessage(uint32_t code, uint32_t flags);

  // ---- digital I/O ----
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  void DeinitDioCtrl() override;
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int port, int* state) override;
  // E_INVALIDARG (nothing sent) for a port outside the relay list, E_FAIL (nothing sent) for a
  // placeholder without a token; S_OK only when the device answered 2xx without a Fault.
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override { return 0; }
  HRESULT SetAlarmInterval(ULONG) override { return E_FAIL; }
  void GetDioPorts();
  std::string GetRelayOutputToken(int port);
  int GetRelayOutputState(int port);
  int GetDigitalInputState(int port);
  void ClearRelayOutputs();
  void ClearDigitalInputs();
  void SetDioSupported(int on) { m_bDioSupported = on; }
  // The device's time now: this machine's UTC clock before the device has told its own, then
  // the time last told with the time passed since added (common/device_clock.h). SetDeviceTime
  // stores a reading (a GetSystemDateAndTime answer, the current time of an event reply); an
  // invalid time is ignored. Any thread (the host's, a reopen, the PTZ and digital-I/O workers).
  SYSTEMTIME DeviceTime() const { return m_deviceClock.Now(); }
  void SetDeviceTime(const SYSTEMTIME& t) { m_deviceClock.Store(t); }
  // Tests hand a monotonic and a UTC clock of their own.
  void SetDeviceClockSourcesForTesting(netdev::DeviceClock::Sources sources) {
    m_deviceClock.SetSourcesForTesting(sources);
  }
  void CreatePullPoint();
  int PullMessages();
  // One cycle of the I/O thread (public for tests); the thread runs it every 100 ms.
  void DioCycle(int* inputs, int* outputs);
  // Pauses of the I/O thread: between cycles (100 ms) and after a failed subscription or list
  // read (10 s).
  void SetDioTiming(uint32_t cycleMs, uint32_t backoffMs) {
    m_nDioCycleMs = cycleMs;
    m_nDioBackoffMs = backoffMs;
  }

  // ---- IDVRCreateIPCam ----
  // WS-Discovery for about m_nProbeCount x m_nProbeIntervalMs, then GetDeviceInformation of each
  // device that answered; the results go to the base's searched-device list. Blocks the caller.
  HRESULT SearchIPCam(int option, int* count) override;
  // "Manufacturer - Model" (aliases applied) of the device at ip:port into model (64 bytes).
  HRESULT CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) override;
  // As CheckIPCamModel, and the MAC address ("00-1A-...") into mac, "" when unknown.
  HRESULT GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* mac) override;
  HRESULT GetIPCamModelFromSearchEx(int index, char* model, char* address, int* port, char* mac) override;
  // The base's "ONVIF - Model" with the brand name in place of "ONVIF", cut to
  // kSupportedModelTextSize bytes.
  HRESULT GetSupportedIPCamModel(int index, char* text) override;

  // ---- IQVNetDevSrcCtrl ----
  // The profile name between "(" and ")" of the model, the SOAP login, GetProfiles, then the
  // base's Connect (identification, stream parameters, AfterConnect).
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  // Starts the main RTSP client with the forwarding callbacks; E_POINTER without a client.
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  // Ends reopening and SOAP exchanges in flight, then the base's Disconnect and the client's Stop.
  void Disconnect() override;
  void StopStreamClients() override;
  // The five SOAP requests of a Connect (the capabilities, the profiles, the identification, the
  // device time, the stream URI), each at the bound of its reply. Its SOAP exchanges are shut with
  // the base's.
  netdev::ConnectDeadline ConnectLimit() const override;
  void ShutConnectExchanges() override;
  void OpenConnectExchanges() override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;
  HRESULT LoadRTSPClient(char* path) override;
  // The host's RTSP command is the name of the media profile to stream.
  HRESULT SetRTSPCommand(char* text) override;
  HRESULT SetRTSPTransport(int mode) override;

  // ---- IQVNetDevBrandInfo ----
  ULONG GetVersion() override { return kBrandInfoVersion; }
  int GetBrandCount() override { return 1; }
  HRESULT GetBrandNames(char** names) override;
  // ---- IQVNetDevExtDataCallback ----
  HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) override;
  // ---- IQVNetDevDriverInfo ----
  GUID GetDriverClassID() override { return CATID_QVNetDevDriver; }
  GUID GetDriverID() override { return kOnvifDriverId; }
  HRESULT GetDriverName(char* out) override;
  int GetDriverVersion() override { return kOnvifDriverVersion; }
  // ---- IQVNetDevStreamProfile ----
  HRESULT InitProfileCtrl(int cameraId, char* address, int port, char* user, char* password, char* model) override;
  HRESULT DeinitProfileCtrl() override;
  HRESULT LoadProfiles() override;
  HRESULT GetCountOfProfiles(int* count) override;
  HRESULT GetProfileNameSize(int index, int* size) override;
  HRESULT GetProfileName(int index, char* buffer, int size) override;
  // S_OK in the encoder-configuration build.
  HRESULT Reserved1() override { return m_build.encoderConfiguration ? S_OK : E_NOTIMPL; }
  HRESULT GetProfileSettingsSize(int index, int* size) override;
  HRESULT GetProfileSettings(int index, char* buffer, int size) override;
  HRESULT GetProfileCodecCapSize(int index, int* size) override;
  HRESULT GetProfileCodecCap(int index, char* buffer, int size) override;
  HRESULT GetProfileCapSize(int index, const char* codec, int* size) override;
  HRESULT GetProfileCap(int index, const char* codec, char* buffer, int size) override;
  // The encoder-configuration build (else E_NOTIMPL): E_POINTER without settings, E_INVALIDARG
  // past the list, E_FAIL unless the camera took SetVideoEncoderConfiguration, which leaves the
  // profile's settings and codec list texts empty until the next LoadProfiles.
  HRESULT SetProfileSettings(int index, char* settings) override;
  // ---- IQVNetDevImaging ----
  HRESULT GetImagingOptions(_tagImagingOptions* options) override;
  HRESULT GetImagingSettings(_tagImagingSettings* settings) override;
  HRESULT SetImagingSettings(const _tagImagingSettings* settings) override;

  // ---- framework operations ----
  // [brand] name of the plug-in INI into m_szBrandName; registers the one model "Model".
  void LoadModelList();
  // The device the SOAP calls go to and their login, texts kept whole (no cut at a fixed length).
  struct ConnectTarget {
    int cameraId = 0;
    std::string ip;
    int port = 80;
    std::string user, password;
  };
  // Connect and the Init methods rewrite the target on the host's thread while the I/O or event
  // thread, the PTZ worker and a reopen on the client's thread send to it: it is written and
  // copied whole under one lock, and each exchange works on its copy.
  void SetConnectInfo(int cameraId, const char* ip, int port, const char* user, const char* password);
  void SetCredentials(const char* user, const char* password);
  ConnectTarget ConnTarget() const;
  // The target and login of a search's GetDeviceInformation requests: the connected device's here
  // (no login before the first Connect); the INI-driven class gives its INI default login. A
  // search leaves the connected target as it is.
  virtual ConnectTarget SearchTarget() { return ConnTarget(); }
  static float GetRangeStep(const float range[2]) { return (range[1] - range[0]) * 0.01f; }
  // The characters between the first "(" and the first ")" after it (at most size - 1).
  static void GetParenthesized(const char* text, char* out, int size);

  // The SOAP call: optional WS-Security (the add-on), optional WS-Addressing, one POST, and one
  // resend with Basic authorization when the reply is empty or holds "NotAuthorized". A path that
  // holds control characters or blanks is refused (empty reply, nothing sent). *status (when
  // given) gets the HTTP status of the last exchange, 0 when none was answered.
  virtual std::string SendSoapRequest(const char* ip, int port, const char* user, const char* password, const char* path,
                              const std::string& request, const std::string& label, int useSecurity,
                              int useWsAddressing, int* status = nullptr);
  // SendSoapRequest to the connected device (SetConnectInfo).
  std::string SendSoapToDevice(const char* path, const std::string& request, const std::string& label,
                               int useSecurity, int useWsAddressing, int* status = nullptr);
  // One HTTP exchange and one log record; *status gets the HTTP status when given.
  std::string PostSoapRequest(const char* ip, int port, const std::string& extraHeader, const char* path,
                              const std::string& request, const std::string& label, int* status = nullptr);
  void WriteSoapLog(const char* ip, int port, const std::string& label, int httpCode, const std::string& reply);
  // Notes a reply that refused the login (HTTP 401, or a NotAuthorized fault), so a Connect that
  // finds no stream says why rather than leaving it to the RTSP client's empty URL.
  void NoteSoapOutcome(const std::string& label, int httpCode, const std::string& reply);
  // One request's bytes on a new connection and its reply; a build with another reply reader
  // replaces it.
  virtual onvif::SoapExchange ExchangeSoap(const char* ip, int port, const std::string& bytes);
  // Shuts down every SOAP exchange in flight; later ones fail until ResumeSoapRequests.
  void AbortSoapRequests() { m_soapSockets.ShutdownAll(); }
  void ResumeSoapRequests() { m_soapSockets.Reset(); }
  onvif::SocketSet* SoapSockets() { return &m_soapSockets; }
  // The SetImagingSettings request (values truncated to integers).
  virtual std::string BuildSetImagingRequest(const char* videoSourceToken, const _tagImagingSettings* settings) {
    return onvif::BuildSetImagingSettingsRequest(videoSourceToken, settings);
  }

  // ---- connection and streaming ----
  // GetSystemDateAndTime, then GetCapabilities("All"): the service paths and I/O counts. 0 when the
  // capability reply is empty.
  int GetCapabilities() { return QueryCapabilities(); }
  // The work of GetCapabilities; a driver with further services replaces it.
  virtual int QueryCapabilities();
  // The DeviceIO counts of a GetCapabilities reply (those it does not name keep their value).
  void StoreDeviceIOCapabilities(std::string_view reply);
  // GetCapabilities, GetProfiles to the media path, and the profile to stream: the one named
  // m_bstrProfileName (the last of the list when none has that name), else the first. 0 without
  // profiles.
  int GetProfiles();
  // Under m_csProfiles: the profile named by m_bstrProfileName (the last one when none has it), the
  // first when no name is selected, into the selected name and tokens; nothing without profiles.
  void SelectProfile();
  // The profile list of the media service into m_Profiles (GetProfiles' second step).
  virtual void FetchProfiles();
  // GetStreamUri of token over transportName, rewritten to the connected address; 0 when none.
  int GetStreamUri(const char* token, const char* transportName, std::string* uri);
  // The URI for transport 0 (UDP), 1 (RTSP) or 2 (HTTP): GetStreamUri with the transport's name.
  virtual int GetStreamUriFor(const char* token, int transport, std::string* uri);
  // After the RTSP client has opened the stream (a connection or a reopen).
  virtual void OnStreamOpened() {}
  virtual void SyncDeviceTime();
  // The device's time asked unsigned, as ONVIF leaves it open, through exchange (which sends the
  // GetSystemDateAndTime to the connected device and gives the HTTP status): true with its answer
  // in *reply ("" when none came). Some devices ask the login for their time too and refuse
  // every unsigned request alike: once one did, false without asking again, and the object dates
  // its signed requests by the clock it has. Forgotten when the object is pointed at another
  // address or port. Any thread.
  bool AskTimeUnsigned(const std::function<std::string(int* status)>& exchange, std::string* reply);
  // A reply that refuses the login: HTTP 401 or 403, or a NotAuthorized fault.
  static bool IsLoginRefusal(int status, const std::string& reply);
  // On the client's status thread after codes 80, 82, 92, 96: a new URI and Open, the next
  // transport (UDP, RTSP, HTTP) once the current one keeps failing. A stream that opened and went
  // silent (82) before its first frame counts as a failure of its transport. True when the stream
  // is open again.
  bool ReopenStream(int code);
  // Called on every frame from the client: the stream of the last Open has delivered.
  void NoteFrameDelivered() { m_transportRetries.FrameDelivered(); }
  void ApplyRTSPStreamInfo();
  void ClearProfiles();
  void AppendProfiles(ProfileList* list);
  // The decoder configuration in front of the first piece of a new H.264 key frame on the
  // extended path; 1 when it delivered the frame itself.
  int PrependVideoExtraData(CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length, int fps, int width,
                            int height, char* data);
  // What the session's relays pass on, on a client's thread inside the mark (see OnObjectThread),
  // and nothing once the object's last release has begun: the frame (noting that the stream
  // delivers) to the host's data callback; on the extended path with the decoder data in front of
  // key frames; the code to the host, then the reopen of a lost stream. The Forward forms do
  // neither the noting nor the decoder data nor the reopen, for clients whose stream the INI-driven
  // class opened.
  void OnRtspFrame(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height, char* data);
  void OnRtspExtData(CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length, int fps, int width,
                     int height, char* data);
  rtsp_client::AfterStatus OnRtspStatus(int code);
  void ForwardRtspExtData(CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length, int fps, int width,
                          int height, char* data);
  void ForwardRtspStatus(int code);
  // Copies of the profile list and selection (the list may be rebuilt by a reopen on the client's
  // thread meanwhile).
  size_t ProfileCount();
  // A copy of a path or token member, read under the profile lock.
  std::string ServicePath(const std::string& member);
  // The digital I/O thread around the stream's start and end.
  virtual void AfterStartRecieve();
  virtual void BeforeDisconnect();

  // ---- search helpers ----
  void ClearDeviceInfos();
  int FindDeviceInfo(const char* ip);
  static int ContainsNoCase(const char* text, const char* part);
  void ApplyBrandAlias(char* manufacturer);  // 1024-byte buffer
  void ApplyModelAlias(char* model);         // 1024-byte buffer
  static void FormatMacAddress(const char* text, char* out);  // out: 18 bytes
  void DiscoveryThread();
  // onvif_cam's search: option / 1000 probes, datagrams of up to datagramSize bytes,
  // GetDeviceInformation with [brand] default_username and default_password of the plug-in INI
  // unless the maker is excluded, the aliases only under the manufacturer check.
  HRESULT SearchInOnvifCamForm(int option, int* count, size_t datagramSize);
  // Whether the search asks the maker no GetDeviceInformation: the plug-in INI's list here.
  virtual bool IsDeviceExcludedFromSearchRequest(const char* manufacturer);
  // Empties "DeviceInfos", probes by DiscoveryThread and hands every datagram (up to datagramSize
  // bytes) whose sender is not yet in "DeviceInfos" to take, with the sender's dotted address;
  // take appends the senders it keeps. Returns once the last probe has been sent.
  void ReceiveProbeReplies(size_t datagramSize, const std::function<void(std::string_view, const char*)>& take);
  // Collects one record per answering address in m_DeviceInfos; filter is the manufacturer hint
  // of ParseProbeMatches.
  void CollectProbeMatches(const std::string& filter, size_t datagramSize);

  // ---- seams ----
  // The plug-in INI (constructor: the module's path with ".ini"); reloads the model list.
  void SetIniPath(const std::string& path);
  const std::string& IniPath() const { return m_szIniPath; }
  // Binds (or, with "", unbinds) the WS-Security add-on; false when it is missing.
  bool BindSecurityAddOn(const std::string& path);
  bool SecurityAddOnBound() const { return m_pfnInsertSec != nullptr; }
  // Probes of a search: count and pause (15 and 1000 ms), and where they go.
  void SetDiscoveryTiming(int probes, int intervalMs) {
    m_nProbeCount = probes;
    m_nProbeIntervalMs = intervalMs;
  }
  void SetDiscoveryTarget(const std::string& address, int port) {
    m_discoveryAddress = address;
    m_nDiscoveryPort = port;
  }
  const std::vector<std::unique_ptr<_tagONVIF_DEVICE_INFO>>& DeviceInfos() const { return m_DeviceInfos; }
  int ProbeIntervalMs() const { return m_nProbeIntervalMs; }
  // The clock of the imaging cache, in seconds (a steady clock unless a test sets one).
  void SetSecondsClock(std::function<int64_t()> clock) { m_clockSeconds = std::move(clock); }

  // ---- members the ONVIF parts share ----
  // Which lock guards a group and which thread writes it. "The host's thread": the host's calls of
  // the interfaces; "a reopen": OnRtspStatus on the RTSP client's thread, which repeats the stream
  // set-up of Connect.
  // The stream: the libraries, the clients and the flags written by Connect, AfterConnect,
  // StartRecieve and Disconnect on the host's thread and by a reopen (atomics where both); the
  // key-frame buffer under m_csExtraData (frames arrive on the client's thread), the decoder data
  // published by its keeper; the stamps written on the client's thread only.
  // The stream's client (0) and the second one (1), opened with the object as their context; the
  // session's mute is the object's for every client it owns.
  using RtspSession = rtsp_client::ClientSession<IRTSPClientEx2>;
  RtspSession m_rtsp{static_cast<const COnvifDevice*>(this)};
  using Relays = RtspSession::Relays<COnvifDevice, &COnvifDevice::m_rtsp>;
  netdev::CVideoExtraData m_VideoExtraData;
  std::atomic<int> m_bStreamOpened{0};
  std::atomic<int> m_nTransport{0};
  // Failures still tolerated on the current transport, and whether the stream of the last Open
  // that succeeded still awaits its first frame: the rule both frameworks' reopens follow.
  onvif::TransportRetries m_transportRetries;
  std::atomic<int> m_bDisconnected{0};
  std::atomic<uint32_t> m_dwLastStampLow{0}, m_dwLastStampHigh{0};
  std::vector<uint8_t> m_KeyFrameBuf;
  std::unique_ptr<netdev::CMsgWindow> m_pAudioWarnWnd;
  // The plug-in INI, the brand and the model section: written by construction, SetIniPath and
  // identification on the host's thread, read there (the INI-driven class keeps its own section
  // under its lock).
  std::string m_szIniPath;
  std::string m_szBrandName = "ONVIF";
  std::string m_szModelSection = "model1";
  // The transport the host asks for: written by SetRTSPTransport on a host thread and read by
  // AfterConnect, which the video thread's reconnect also runs; it is not one of the profile's
  // texts below.
  std::atomic<int> m_nRequestedTransport{-1};
  // The selected profile's texts and the service paths: under m_csProfiles, written by
  // GetCapabilities and the profile reads on the host's thread and by a reopen.
  std::string m_bstrProfileName;
  // The last request of this Connect whose reply refused the login, with its status ("" for none).
  std::string m_szLoginRefusal;
  std::string m_bstrProfileToken;
  std::string m_bstrVideoSourceToken;
  std::string m_bstrMediaPath;
  std::string m_bstrImagingPath;
  std::string m_bstrPTZPath;
  std::string m_bstrDeviceIOPath;
  std::string m_bstrEventsPath;
  // The time the WS-Security header is stamped with.
  netdev::DeviceClock m_deviceClock;
  // Imaging cache: ranges and values each with the time they were read (seconds; 0 = never);
  // the imaging slots' own, on the host's thread, no lock.
  int64_t m_tRangesQueried = std::numeric_limits<int64_t>::min() / 2;
  int64_t m_tValuesQueried = std::numeric_limits<int64_t>::min() / 2;
  CImagingRanges m_ImagingRanges;
  _tagImagingSettings m_ImagingValues{};
  ProfileList m_Profiles;
  // Guards m_Profiles and the selected profile's texts: a reopen rebuilds them on the client's
  // thread while the host reads them.
  std::recursive_mutex m_csProfiles;
  // Guards the key-frame buffer, which the frames of a reopened client may meet.
  std::mutex m_csExtraData;
  // The search: SearchIPCam's, on the host's thread, which writes the socket, the probe and the
  // device list; its discovery thread only sends the probe on the socket meanwhile, and the done
  // flag is an atomic between the two.
  std::atomic<int> m_bSearchDone{1};
  // Open only during a search; the probe sender sends on it while the search receives.
  platform::DatagramSocket m_sockSearch;
  std::string m_bstrProbe;
  std::vector<std::unique_ptr<_tagONVIF_DEVICE_INFO>> m_DeviceInfos;
  // The stream URIs (under m_csProfiles, see StreamUri).
  std::string m_szStreamUri[3];
  // The WS-Security add-on: bound by construction (or BindSecurityAddOn, tests) before any
  // request, then only read.
  platform::DynLib m_hSecLib;
  PFN_InsertSec m_pfnInsertSec = nullptr;
  PFN_FreeSec m_pfnFreeSec = nullptr;
  // ONVIF PTZ: speeds, ranges and steps written by InitPTZCtrl and the speed slots on the host's
  // thread (atomics the worker reads); the move in progress and its time atomics the worker writes
  // and the repeat thread reads, under m_csPTZRepeat on the repeat thread's side; the pending
  // preset name the worker's alone; the preset list under m_csPTZPresets (the worker fills it,
  // the host's thread reads it).
  char m_szPTZInfoText[256] = {};
  std::atomic<int> m_nPTZPanSpeed{1};
  int m_nPTZPanSpeedMin = 1, m_nPTZPanSpeedMax = 1;
  std::atomic<int> m_nPTZTiltSpeed{1};
  int m_nPTZTiltSpeedMin = 1, m_nPTZTiltSpeedMax = 1;
  // A second InitPTZCtrl reads the node again while the worker builds requests from these.
  std::atomic<int> m_nPTZPresetBase{1};
  std::atomic<int> m_nPTZZoomSpeed{1};
  std::atomic<float> m_fPTZPanTiltStep{1.0f};
  std::atomic<float> m_fPTZZoomStep{1.0f};
  // Velocity limits of pan, tilt and zoom (min, max).
  float m_fPTZVelocityRange[3][2] = {{-1.0f, 1.0f}, {-1.0f, 1.0f}, {-1.0f, 1.0f}};
  std::thread m_hPTZRepeatThread;
  std::atomic<int> m_bPTZRepeatRun{0};
  platform::Event m_PTZRepeatWake{true, false};
  std::atomic<uint32_t> m_dwPTZLastCmdTime{0};
  std::mutex m_csPTZRepeat;
  std::atomic<int> m_nPTZCurrentCmd{0};
  // An auto-stop waits or is being sent: the repeat thread posts no other, so stops that queue
  // up while a slow device answers the first never fill the queue a host's next move needs.
  std::atomic<bool> m_bPTZAutoStopPending{false};
  std::string m_bstrPTZPendingPreset;
  std::atomic<int> m_nPTZRepeatInterval{50};
  PresetList m_PTZPresets;
  std::mutex m_csPTZPresets;
  std::atomic<int> m_bPTZPresetsLoaded{0};
  // Messages that may wait before a move is dropped, and the code that ends the worker.
  int m_nPTZQueueLimit = 2;
  uint32_t m_nPTZQuitCode = 22;

  // Digital I/O: the support flag written by construction (and the second version) before any
  // stream; the subscription and the failure count the digital-I/O thread's alone; the relay and
  // input lists under m_csDio (that thread refreshes them, the host's thread reads and sets them);
  // the thread started and joined on the host's thread (AfterStartRecieve, BeforeDisconnect).
  int m_bDioSupported = 1;
  // Event subscription.
  std::string m_bstrSubscriptionPath;
  SYSTEMTIME m_stTerminationTime{};
  int m_nPullFailures = 0;
  RelayList m_RelayOutputs;
  InputList m_DigitalInputs;
  std::mutex m_csDio;  // both lists
  std::atomic<int> m_bDioThreadRun{0};
  std::thread m_hDioThread;
  platform::Event m_DioWake{true, false};
  // From GetCapabilities, which a reopen repeats on the client's thread while the I/O thread
  // reads them.
  std::atomic<int> m_nCapRelayOutputs{0};
  std::atomic<int> m_nCapInputConnectors{0};

 protected:
  // The build: written by the constructor only.
  const BuildOptions m_build;

 private:
  // Imaging helpers: the cache refreshed where it is missing or older than a minute.
  HRESULT RefreshImagingRanges(bool force);
  HRESULT RefreshImagingValues(bool force);
  bool ImagingReady();
  int64_t NowSeconds() const;

  // GetVideoEncoderConfigurationOptions of every profile (the encoder-configuration build).
  void LoadEncoderOptions();
  void PostPTZ(uint32_t code, uint32_t param);
  void PostLimited(uint32_t code, uint32_t param) {
    if (GetThreadMsgCount() < m_nPTZQueueLimit) PostPTZ(code, param);
  }
  void DioThread();
  uint32_t m_dwNextListRead = 0;

  // The connection (address, port, login) under m_csConn: SetConnectInfo on the host's thread
  // writes it, every thread that sends SOAP takes a copy.
  mutable std::mutex m_csConn;
  ConnectTarget m_conn;
  // The device at m_conn refused an unsigned GetSystemDateAndTime (AskTimeUnsigned); under m_csConn.
  bool m_bUnsignedTimeRefused = false;

  // Seams and timing: set on the host's thread before the threads that read them start. The set
  // of SOAP exchanges has its own lock (any thread adds, the object's stop shuts them down).
  uint32_t m_nDioCycleMs = 100;
  uint32_t m_nDioBackoffMs = 10000;
  onvif::SocketSet m_soapSockets;
  std::function<int64_t()> m_clockSeconds;
  int m_nProbeCount = 15;
  int m_nProbeIntervalMs = 1000;
  std::string m_discoveryAddress = "239.255.255.250";
  int m_nDiscoveryPort = 3702;
};
