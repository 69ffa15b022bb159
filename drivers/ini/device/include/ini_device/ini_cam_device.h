// CIniCamDevice: the settings-file driven device class of the small INI drivers. Everything it
// knows of a camera family comes from the INI beside the driver library (brand, model list, RTSP
// URL templates, CGI keys); video and audio come from the host's RTSP client library
// (IRTSPClientEx, or IRTSPClientEx2 for a driver that re-points its stream), identification, image adjustment and PTZ from the camera's CGI.
//
// Two revisions: the full one (Basic, then one Digest answer; 1024-character settings texts) and
// the compact one (Basic only; 256-character texts). A driver passes its IniDeviceConfig and fills
// the hooks: BuildPTZCommand (its PTZ requests), BeforeStreamOpen (a check before the stream is
// opened), SearchIPCam (its own search), the model-list hooks (brand, listed name, the entries of
// a model) and the stream set-up (a form of the config, or its own AfterConnect); the library wraps
// it in netdev::CObjectLifetime.
//
// The RTSP clients call this object's relays, never the host directly: the relays mark the
// client's thread as one of the object's and pass nothing on once the object is being released.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/driver_module.h"
#include "common/msg_window.h"
#include "devbase/video_extra_data.h"
#include "framework_a/cgi_ptz.h"
#include "framework_b/cgi_request.h"
#include "ini_device/ini_rtsp_client.h"
#include "rtsp_client/client_session.h"

namespace ini {

enum class Revision { kFull, kCompact };

// How AfterConnect opens the stream.
//  kPlain: the URL of the chosen key on the RTSP port of the identification, transport
//    rtp_transport_mode (default 1), the audio URL opened after the main one.
//  kAudioFirst: keys may also carry rtsp_use_port(N) (the port of the rtsp_port_N keys), a plain
//    model prefers rtsp.url.first_stream / first_profile, transport default -1 (the client's
//    choice), rtsp.setup_audio switches audio per model, the audio URL is opened first and the main
//    client carries the audio when it does not open, and a firmware.error text the camera reports
//    earns a warning once per device.
enum class StreamSetup { kPlain, kAudioFirst };

inline constexpr int kIniDriverVersion = 2011070600;
inline constexpr ULONG kIniBrandInfoVersion = 20100511;

// The PTZ messages of a driver: what its operations post (0: the operation keeps CNetDevice's
// behaviour) and its quit message.
struct PtzMessages {
  int panLeft = 1, panRight = 2, tiltUp = 3, tiltDown = 4, zoomIn = 5, zoomOut = 6;
  int setPreset = 7, gotoPreset = 8, focusNear = 9, focusFar = 10;
  int focusAutoOn = 0, focusAutoOff = 0;
  int irisOpen = 11, irisClose = 12;
  int autopanStart = 13, autopanStop = 14, reset = 15;
};

struct IniDeviceConfig {
  const char* deviceName = "";
  GUID driverId{};
  int capsAudio = 1, capsPtz = 1, capsDio = 0;
  Revision revision = Revision::kFull;
  // Identification asks the model first, then the brand (a mismatch fails without stopping).
  bool modelFirst = false;
  // [brand] authorization: a query template with the user and the password put into every CGI path.
  bool authorizationKey = false;
  // The UPnP search may take FriendlyName as the model.
  bool upnpFriendlyName = true;
  // Where the interface tables end (the slots past them answer E_NOTIMPL).
  int createIPCamSlots = 10;
  int srcCtrlSlots = 14;
  // PTZ: none without messages.
  bool ptz = false;
  PtzMessages messages{};
  // The automatic stop: once a move lies this far back (ms) its stop is sent; a refused stop is
  // asked again each poll, until giveUp ms after the move when giveUp is not 0.
  uint32_t ptzQuietMs = 350;
  uint32_t ptzStopGiveUpMs = 0;
  // false: no automatic stop at all (each request a whole command).
  bool ptzAutoStop = true;
  // The speeds InitPTZCtrl sets.
  int ptzStartSpeed = 3;
  // Highest speed SetPanSpeed and SetTiltSpeed store.
  int maxSpeed = 6;
  // The brand without a [brand] name (nullptr: the device name).
  const char* defaultBrand = nullptr;
  // The section whose keys rename a brand text read from the camera or UPnP.
  const char* brandAliasSection = "brand_alias";
  // A model whose rtsp.url.h.264 and rtsp.url.mpeg4 are the same path is listed once, as
  // "M(H.264/MPEG4)", without the two single-codec entries and their picture sizes.
  bool mergeEqualH264Mpeg4 = false;
  StreamSetup streamSetup = StreamSetup::kPlain;
  // The RTSP client generation LoadRTSPClient takes: 2 (IRTSPClientEx) or 3 (IRTSPClientEx2).
  int rtspGeneration = 2;
};

// A value cut out of a reply after the texts of the name and start keys (an empty name finds the
// reply's start; the start is looked for at or after the name). With an end text the value ends
// before its first occurrence (none: nullopt); without one it is the first token, tokens separated
// by blank, tab, CR and LF (none: nullopt). trimWhite (acti_cam_v3's cut): white space after the
// start text is skipped, white space before a found end text dropped, and without an end text or
// when it is not found the value runs to the first white space.
std::optional<std::string> CutPropertyValue(std::string_view reply, std::string_view name, std::string_view start,
                                            std::string_view end, bool trimWhite);

// The address and port of a UPnP presentation URL (lower-cased first): after "http://" the host
// up to ":" (then the port, 80 when unreadable), "/" or the end, at most 63 characters; without
// "http://" no host (nullopt), as without a host.
std::optional<std::pair<std::string, int>> ParsePresentationUrl(std::string_view url);

// One reply of the StarDot broadcast search: its first blank-separated word <maker>/<model>-... or
// <model>-...; the maker must equal the filter (case-insensitive, over the filter's length). The
// model up to the first "-"; nullopt for an empty reply, a maker that differs or an empty model.
std::optional<std::string> ParseStarDotReply(std::string_view reply, std::string_view filter);

class CIniCamDevice : public netdev::CDriverDevice,
                      public IQVNetDevBrandInfo,
                      public IQVNetDevExtDataCallback,
                      public IQVNetDevDriverInfo {
 public:
  explicit CIniCamDevice(const IniDeviceConfig& config);
  ~CIniCamDevice() override;

  DECLARE_IUNKNOWN
  // IQVNetDevBrandInfo, IQVNetDevExtDataCallback, IQVNetDevDriverInfo, then CNetDevice's.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- primary ----
  int BeforeVideoStreaming(SOCKET&) override { return 0; }
  int StreamingVideoData(SOCKET&) override { return 0; }
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- IDVRCreateIPCam ----
  // The UPnP search over the base's seeker (stardot_cam: its broadcast search).
  HRESULT SearchIPCam(int option, int* count) override;
  HRESULT GetSupportedIPCamModel(int index, char* text) override;
  HRESULT CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) override;

  // ---- IQVNetDevSrcCtrl ----
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  void Disconnect() override;
  void StopStreamClients() override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;
  HRESULT LoadRTSPClient(char* path) override;

  // ---- IQVNetDevPTZCtrl (drivers with PTZ) ----
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void DeinitPTZCtrl() override;
  void PanLeft(bool) override { PostMove(m_config.messages.panLeft); }
  void PanRight(bool) override { PostMove(m_config.messages.panRight); }
  void TiltUp(bool) override { PostMove(m_config.messages.tiltUp); }
  void TiltDown(bool) override { PostMove(m_config.messages.tiltDown); }
  void ZoomIn(bool) override { PostMove(m_config.messages.zoomIn); }
  void ZoomOut(bool) override { PostMove(m_config.messages.zoomOut); }
  void SetPreset(int preset) override { PostAlways(m_config.messages.setPreset, preset); }
  void GotoPreset(int preset) override { PostAlways(m_config.messages.gotoPreset, preset); }
  void FocusNear(bool) override { PostMove(m_config.messages.focusNear); }
  void FocusFar(bool) override { PostMove(m_config.messages.focusFar); }
  void FocusAutoOn() override { PostMove(m_config.messages.focusAutoOn); }
  void FocusAutoOff() override { PostMove(m_config.messages.focusAutoOff); }
  void IrisOpen(bool) override { PostMove(m_config.messages.irisOpen); }
  void IrisClose(bool) override { PostMove(m_config.messages.irisClose); }
  void AutopanStart() override { PostAlways(m_config.messages.autopanStart, 0); }
  void AutopanStop() override { PostAlways(m_config.messages.autopanStop, 0); }
  void Reset() override { PostAlways(m_config.messages.reset, 0); }
  // Stored within the driver's bounds: above the maximum the maximum, a negative value 1, 0 kept.
  void SetPanSpeed(int speed) override;
  void SetTiltSpeed(int speed) override;

  // ---- IQVNetDevBrandInfo, IQVNetDevDriverInfo ----
  ULONG GetVersion() override { return kIniBrandInfoVersion; }
  int GetBrandCount() override { return 1; }
  HRESULT GetBrandNames(char** names) override;
  GUID GetDriverClassID() override { return CATID_QVNetDevDriver; }
  GUID GetDriverID() override { return m_config.driverId; }
  HRESULT GetDriverName(char* out) override;
  int GetDriverVersion() override { return kIniDriverVersion; }
  // ---- IQVNetDevExtDataCallback ----
  HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) override;

  // ---- object lifetime ----
  void StopObjectThreads() override;
  void RequestObjectStop() override;
  bool OnObjectThread() const override;

  // ---- settings file ----
  // Points the object at another settings file (tests) and reads the model list again.
  void SetIniPath(const std::string& path);
  const std::string& IniPath() const { return m_szIniPath; }
  // The value of a key (at most the revision's buffer size - 1 characters; missing: def).
  std::string GetIniString(const std::string& section, const std::string& key, const char* def = "") const;
  int GetIniInt(const std::string& section, const std::string& key, int def) const;
  const std::string& BrandName() const { return m_szBrandName; }
  std::string ModelSection() const;
  int FindModelIndex(std::string_view model) const;
  // The stream chosen by the last Connect's model text.
  int StreamNo() const { return m_nStreamNo; }
  int ProfileNo() const { return m_nProfileNo; }
  int CodecChoice() const { return m_nCodecChoice; }
  int RtspPort() const { return m_nRtspPort; }
  bool HasWarning() const { return m_pWarningWindow != nullptr; }
  bool HasFirmwareWarning() const { return m_pFirmwareWindow != nullptr; }
  // Whether the last AfterConnect opened the audio on the second client.
  bool AudioOnSecondClient() const { return m_bAudioClient != 0; }
  // The PTZ worker (its clock is a seam set before InitPTZCtrl).
  generic::CgiPtzWorker& PtzWorker() { return m_ptz; }
  int PanSpeed() const { return m_nPanSpeed; }
  int TiltSpeed() const { return m_nTiltSpeed; }

  // ---- CGI (the class's own; drivers use them for their own requests too) ----
  // The property of a key in a section: S_OK with the value, E_FAIL otherwise.
  HRESULT GetCgiProperty(const char* host, int port, const char* user, const char* password,
                         const std::string& section, const std::string& key, std::string* out);
  // The model section's template filled with the value; S_OK when the camera answered 200.
  HRESULT SetCgiProperty(const char* host, int port, const char* user, const char* password,
                         const std::string& key, int value);
  // One request of the revision: Basic (and in the full revision one Digest answer); the status
  // (0 without an answer) and the reply (at most size - 1 bytes).
  int CgiTransact(const char* host, int port, const char* user, const char* password, std::string_view path,
                  bool post, std::string* reply, int size);
  // Fixes the Digest client nonce (tests); empty for a fresh one.
  void SetDigestCnonce(std::string cnonce) { m_cnonce = std::move(cnonce); }

 protected:
  // The driver's PTZ request of a message (stop 0) or of the stop of it (stop 1) into out; 1 when
  // it has one. Runs on the PTZ worker's thread.
  virtual int BuildPTZCommand(int message, int stop, std::string* out, int parameter) { return 0; }
  // Sends one PTZ request; the HTTP status (0 without an answer). Full revision: Basic with the PTZ
  // login, then one Digest answer. Runs on the PTZ worker's thread.
  virtual int SendPtzRequest(const std::string& path);
  // Called in AfterConnect before the stream is opened (samsung_cam_v2's RTP check).
  virtual void BeforeStreamOpen() {}
  // The PTZ record of InitPTZCtrl (bytes 0 to 15 stay); the driver fills its values.
  virtual void FillPtzInfo(_tagPTZINFO* info) {}

  // ---- model list hooks ----
  // LoadModelList asks them for every model of every [model<N>] name list. The base's constructor
  // runs the base's hooks: a driver that overrides one calls ReloadModelList at the end of its own
  // constructor (and its overrides must not need more than its constructed members).
  // Sets the brand the models are listed under ([brand] name, default defaultBrand) and the white
  // brand switch; false registers no model.
  virtual bool LoadBrand(const platform::IniDocument& doc);
  // The name a model of a name list is shown under (changed in place); false leaves it out.
  virtual bool ListedModelName(std::string* model) { return true; }
  // Registers the entries of one model (listed name) of a section: its streams, else profiles, else
  // codecs with their picture sizes and the plain entry.
  virtual void RegisterModelEntries(const platform::IniDocument& doc, const std::string& section,
                                    const std::string& model);
  // The camera's model name of a listed name, for the section Connect picks (changed in place).
  virtual void CameraModelName(std::string* model) {}
  void ReloadModelList();
  void SetBrandName(std::string brand) { m_szBrandName = std::move(brand); }
  int WhiteBrand() const { return m_bWhiteBrand; }
  // A brand text read from the camera or UPnP renamed by its key in the config's alias section.
  void ApplyBrandAlias(std::string* brand) const;
  void SetRtspPort(int port) { m_nRtspPort = port; }

  // ---- search hooks (the UPnP search) ----
  // The manufacturer after its alias, before the maker filter (changed in place).
  virtual void SearchedMaker(std::string* maker) {}
  // A device that passed the filters, the white-brand and exclusion tests, at its address: false
  // leaves it out; the model may change (the listed text is brand and model).
  virtual bool SearchedModel(std::string* model, const std::string& address, int port) { return true; }

  // The reply of the request a key of a section names (the [brand] authorization, the POST form,
  // the revision's Basic and Digest): S_OK with the reply when the camera answered 200.
  HRESULT GetCgiReply(const char* host, int port, const char* user, const char* password,
                      const std::string& section, const std::string& key, std::string* reply);
  void AddListEntry(const std::string& entry) { AddModelToSupportedList(entry.c_str()); }

  // ---- stream set-up pieces a driver's own AfterConnect uses ----
  // The RTSP port of rtsp_use_port(n): the camera's answer to rtsp_port_<n>.cgi.getproperty of the
  // model section, else its rtsp_port_<n>.default, else the identification's port.
  int GetRtspPort(int n);
  // The warning of a camera whose firmware.cgi.getproperty answer equals the section's
  // firmware.error (ignoring case), shown once per device.
  void CheckFirmware();
  const IniDeviceConfig& Config() const { return m_config; }
  // The clients of the last LoadRTSPClient (nullptr before it); the second is the audio client.
  IniRtspClient* RtspClient() const { return m_rtsp.Get(0); }
  IniRtspClient* AudioClient() const { return m_rtsp.Get(1); }
  void SetAudioOnSecondClient(bool on) { m_bAudioClient = on ? 1 : 0; }
  // Video format, decoder configuration and audio format from the client that carries each into
  // the device's records (the audio warning when the audio cannot be described).
  void ApplyRTSPStreamInfo();
  // A status code of a client after the host has had it, on the client's thread (not once the
  // object is being released).
  virtual void OnClientStatus(int code) {}
  // The PTZ login InitPTZCtrl stored (read by the builders on the worker's thread; written
  // before the worker starts).
  std::string m_szPTZAddress, m_szPTZUser, m_szPTZPassword;
  int m_nPTZPort = 0;
  char m_szPTZText[256] = "";
  std::atomic<int> m_nPresetOffset{1};
  onvif::SocketSet* PtzSockets() { return &m_ptzSockets; }

 private:
  void LoadModelList();
  void RegisterResolutionModels(const platform::IniDocument& doc, const std::string& section,
                                const std::string& model, const char* key, const char* word);
  // The stream a model text chooses: its path (formatted), control-path template and number, and
  // the rtsp_use_port number, each option that of the last key read that carried it.
  struct StreamChoice {
    std::string path, control;
    int index = 0;
    int portIndex = 0;
  };
  class UrlKeyReader;
  StreamChoice ChooseStream(const platform::IniDocument& doc, bool preferFirst, bool withPort) const;
  HRESULT AfterConnectPlain(const platform::IniDocument& doc);
  HRESULT AfterConnectAudioFirst(const platform::IniDocument& doc);
  void ShowAudioWarning();
  void PostMove(int message);
  void PostAlways(int message, int parameter);
  size_t TextLimit() const { return m_config.revision == Revision::kFull ? 1023 : 255; }
  fwb::CgiTarget TargetFor(const char* host, int port, const char* user, const char* password);
  // The path with the [brand] authorization query inserted (acti_cam_v3); nullopt when refused.
  std::optional<std::string> WithAuthorization(const std::string& path, const char* user, const char* password) const;

  // What the clients' relays pass on: the frame or code to the host's callbacks, and a code then
  // to OnClientStatus unless the host released the object inside its callback.
  void RelayToHost(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height, char* data);
  void RelayExtToHost(CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length, int fps, int width,
                      int height, char* data);
  void RelayStatusToHost(int code);
  void ReleaseClients();

  const IniDeviceConfig m_config;
  // The model text's choice: written by Connect on the host's thread, read by AfterConnect there.
  int m_nStreamNo = 0;
  int m_nProfileNo = 0;
  int m_nCodecChoice = 0;
  // The stream's client and the audio client, of the generation the configuration asks for.
  using RtspSession = rtsp_client::ClientSession<IniRtspClient, IniRtspLibrary>;
  RtspSession m_rtsp{this, m_config.rtspGeneration};
  using Relays = RtspSession::Relays<CIniCamDevice, &CIniCamDevice::m_rtsp>;
  std::atomic<int> m_bAudioClient{0};
  std::atomic<int> m_nRtspPort{554};
  std::unique_ptr<netdev::CMsgWindow> m_pWarningWindow;
  std::unique_ptr<netdev::CMsgWindow> m_pFirmwareWindow;
  std::string m_szIniPath;
  std::string m_szBrandName;
  std::string m_szAuthorization;
  int m_bWhiteBrand = 0;
  // Written by Connect and read by the identification and the image calls, on host threads.
  mutable std::mutex m_sectionLock;
  std::string m_szModelSection;
  std::string m_cnonce;
  // PTZ: speeds the builders read on the worker's thread; the worker's exchanges join this set.
  std::atomic<int> m_nPanSpeed{1}, m_nTiltSpeed{1};
  onvif::SocketSet m_ptzSockets;
  // Its threads call BuildPTZCommand of the most-derived class: StopObjectThreads, which the
  // most-derived destructor calls, joins them first.
  generic::CgiPtzWorker m_ptz{[this](unsigned code, int stop, std::string* out, int parameter, int*) {
    return BuildPTZCommand(static_cast<int>(code), stop, out, parameter);
  }};
};

}  // namespace ini
