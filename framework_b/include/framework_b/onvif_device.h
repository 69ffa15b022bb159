// The ONVIF device class of framework B: identification and WS-Discovery, the service paths and
// profiles learned at connect time, the stream URI of the selected profile, and streaming through
// the host's RTSP client with three forwarding callbacks. It is the ONVIF class of the first
// framework generation without PTZ, relays, inputs, events, WS-Addressing and aliases; what both
// do alike is inherited from it.
//
// The class is written once as a layer over its base: over the first generation's ONVIF class it
// is this generation's `fwb::COnvifDevice`; over the first generation's INI-driven class it lies
// under this generation's `fwb::CGenericCamDevice`, which so keeps the INI vocabulary, CGI and
// model-name operations of the first generation and hands "ONVIF" features to the layer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework_a/onvif_device.h"
#include "framework_b/onvif_imaging.h"

namespace fwb {

// Base: ::COnvifDevice or a class derived from it.
template <class Base>
class OnvifLayer : public Base {
 public:
  explicit OnvifLayer(const BuildOptions& options = builds::kFrameworkB2015);
  ~OnvifLayer() override;

  // ---- primary ----
  HRESULT AfterConnect() override;
  // Slots 15 and 16 stay for the INI-driven class (and the leaves) to supply.
  HRESULT GetPTZCapabilities(_tagPTZINFO* info) override = 0;
  // The request of a PTZ action code (stop 0) or of the stop of a move (stop 1) into out; 1 when
  // one was written. method may be changed (1 GET, 2 POST, 3 PUT).
  virtual int BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) = 0;

  // ---- IDVRCreateIPCam ----
  // Five probes 500 ms apart, then GetDeviceInformation of every sender; blocks the caller. The
  // 2012 build's is SearchBySenders.
  HRESULT SearchIPCam(int option, int* count) override;
  // "Manufacturer - Model" of the device at ip:port, cut to 63 characters.
  HRESULT CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) override;

  // ---- IQVNetDevSrcCtrl ----
  // Stores the SOAP connection info, then the base's Connect (identification, AfterConnect).
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  void Disconnect() override;
  void StopStreamClients() override;
  HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) override;
  // The six SOAP requests of a Connect (the identification, the device time, the media and imaging
  // capabilities, the profiles, the stream URI), each at the wait for its answer to begin; the
  // resend with Basic authorization is a variant of its request, not one more. The layer's
  // exchanges are shut with the base's.
  netdev::ConnectDeadline ConnectLimit() const override;
  void ShutConnectExchanges() override;
  void OpenConnectExchanges() override;

  // ---- image adjustment, IQVNetDevImaging, stream profiles, identification (onvif_features.cc) ----
  // Over the imaging service: the host's 0 to 100 in hundredths of the device range.
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT GetImagingOptions(_tagImagingOptions* options) override;
  HRESULT GetImagingSettings(_tagImagingSettings* settings) override;
  HRESULT SetImagingSettings(const _tagImagingSettings* settings) override;
  // The login, the device time (not in a build without WS-Security) and the media service path;
  // S_OK whatever the device answered.
  HRESULT InitProfileCtrl(int cameraId, char* address, int port, char* user, char* password, char* model) override;
  HRESULT DeinitProfileCtrl() override { return S_OK; }
  // The media profiles afresh; E_FAIL without a media path or without a profile.
  HRESULT LoadProfiles() override;
  // "Manufacturer - Model" (63 characters) and the MAC address of the first network interface
  // ("" when the device does not tell it).
  HRESULT GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* mac) override;
  // The imaging caches and scale factors (clock seam for tests).
  OnvifImaging& Imaging();

  // ---- IQVNetDevDioCtrl: the base device's (this generation has no digital I/O) ----
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override {
    return CNetDevice::InitDioCtrl(address, port, user, password, model);
  }
  void DeinitDioCtrl() override {}
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override {
    return CNetDevice::GetCountsOfDioPorts(inputs, outputs);
  }
  HRESULT GetDiStatus(int port, int* state) override { return CNetDevice::GetDiStatus(port, state); }
  HRESULT GetDoStatus(int port, int* state) override { return CNetDevice::GetDoStatus(port, state); }
  HRESULT SetDoStatus(int port, int state) override { return CNetDevice::SetDoStatus(port, state); }
  ULONG GetAlarmMode() override { return CNetDevice::GetAlarmMode(); }
  HRESULT SetAlarmInterval(ULONG interval) override { return CNetDevice::SetAlarmInterval(interval); }

  // ---- object lifetime ----
  // The RTSP clients call the host through the client session's relays, each inside a
  // netdev::CallbackThreadMark: a client's thread inside a relay counts as the object's own, so a
  // last Release there is finished by the joiner (the destructor stops the client, which waits
  // for that very callback). Once the object's stop is asked, the session is muted and the relays
  // hand nothing on.
  bool OnObjectThread() const override;
  void RequestObjectStop() override;
  // Stops the clients (each waits for its callback in progress), then the base's threads.
  void StopObjectThreads() override;

  // ---- framework operations ----
  // The device time (not in a build without WS-Security): GetSystemDateAndTime unsigned, as ONVIF
  // leaves it open (a token dated by this machine's clock is refused by a device whose clock is
  // off), and signed only where the device refused it unsigned (AskTimeUnsigned: then every time).
  void SyncDeviceTime() override;
  // Device time, media and imaging service paths, the profiles and the profile selection.
  void GetCapabilities();
  // GetStreamUri of token over transportName into uri; 1 when one was written.
  int GetStreamUri(const char* token, const char* transportName, std::string* uri);
  // After codes 82, 92 and 96: fresh capabilities and the three URIs handed to the client. The
  // client reconnects by itself on the transport of the last Open; once losses (82) without a
  // frame have used that transport up (onvif::TransportRetries: the first one on the transport of
  // the connection, three on one switched to or after frames), it is given up and the stream
  // opened on the next one (UDP, RTSP, HTTP) that has a URI. True when it opened the stream.
  bool ReopenStream(int code);

  // The SOAP call: optional WS-Security, one POST, one resend with Basic authorization after an
  // empty or "NotAuthorized" reply. *status (when given) gets the HTTP status of the last
  // exchange, 0 when none was answered.
  std::string SendSoapRequest(const char* ip, int port, const char* user, const char* password, const char* path,
                              const std::string& request, const std::string& label, int useSecurity,
                              int* status = nullptr);
  std::string SendSoapToDevice(const char* path, const std::string& request, const std::string& label,
                               int useSecurity, int* status = nullptr);
  // One HTTP exchange and one log record.
  std::string PostSoapRequest(const char* ip, int port, const std::string& extraHeader, const char* path,
                              const std::string& request, const std::string& label, int* status = nullptr);

  // The framework's probe collection with this build's probe count and pause.
  void ReceiveProbes(size_t datagramSize, const std::function<void(std::string_view, const char*)>& take);
  // The 2012 search: every sender of a ProbeMatches reply asked GetDeviceInformation at the stored
  // port with the stored login and listed as "Manufacturer - Model" (63 characters), or as
  // "ONVIF - Model" when it does not answer; no manufacturer check, earlier results kept. S_OK.
  HRESULT SearchBySenders(int* count);

  using Base::Options;
  // The URI buffer of a transport (0 UDP, 1 RTSP, 2 HTTP), read under the device lock.
  std::string StreamUri(int transport);
  std::string SelectedProfileName();
  // When nonzero, Start, Stop and the extended data callback also go to the second client.
  // Set by a Connect, read by a Disconnect on another thread that stops the clients.
  std::atomic<int> m_bSecondClientInUse{0};

  // The members of the bases the layer works with.
  using Base::m_szIniPath;
  using Base::m_szModelSection;
  using Base::m_bUseAudio;
  using Base::m_dwStreamThreadType;
  using Base::m_rtsp;
  using Base::m_bStreamByThreads;
  using Base::m_nRequestedTransport;
  using Base::m_bstrProfileToken;
  using Base::m_bstrProfileName;
  using Base::m_bstrMediaPath;
  using Base::m_bstrImagingPath;
  using Base::m_csProfiles;
  using Base::m_szStreamUri;
  using Base::m_nTransport;
  using Base::m_transportRetries;
  using Base::m_Profiles;
  using Base::m_nCameraID;
  using Base::m_nHttpPort;
  using Base::m_szUser;
  using Base::m_szPassword;
  using Base::m_pfnInsertSec;
  using Base::m_pfnFreeSec;
  using Base::m_bstrProbe;
  using Base::m_DeviceInfos;
  using Base::SetConnectInfo;
  using Base::ServicePath;
  using Base::SelectProfile;
  using Base::WriteSoapLog;
  using Base::ClearDeviceInfos;
  using Base::FindDeviceInfo;
  using Base::ContainsNoCase;
  using Base::ClearSearchedDevInfo;
  using Base::AddSearcheDevInfo;
  using Base::GetSearchedDevCounts;

 protected:
  // The RTSP clients (opened with this layer as its context) call the object's session relays,
  // which pass on to these, on the client's thread, unless the object's stop has been asked: the
  // frame with the stream noted as delivering; the code to the host, then the stream again after
  // 82, 92 and 96 (the ONVIF path; the INI path has the base's ForwardRtspStatus).
  void OnRtspExtDataNoted(CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length, int fps, int width,
                          int height, char* data);
  rtsp_client::AfterStatus OnRtspStatusReopening(int code);
  using Relays = typename Base::RtspSession::template Relays<OnvifLayer, &Base::m_rtsp>;
  // The context the clients are opened with.
  void* RelayContext() { return static_cast<OnvifLayer*>(this); }

 private:
  // Its own lock: the host's thread and a client's reopen add their SOAP exchanges, the object's
  // stop shuts them down.
  onvif::SocketSet m_exchanges;
  // Made once, by the first imaging call on a host thread, under the once flag; read after it.
  std::once_flag m_imagingOnce;
  std::unique_ptr<OnvifImaging> m_imaging;
};

extern template class OnvifLayer<::COnvifDevice>;

// The ONVIF class of this generation. Slots 15 and 16 stay pure: the INI-driven class and the
// leaves supply them.
class COnvifDevice : public OnvifLayer<::COnvifDevice> {
 public:
  explicit COnvifDevice(const BuildOptions& options = builds::kFrameworkB2015) : OnvifLayer(options) {}

  // Audio 1, PTZ 0, third flag 0.
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;

  // ---- IQVNetDevPTZCtrl: the base device's (this class has no PTZ) ----
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override {
    return CNetDevice::InitPTZCtrl(cameraId, address, port, user, password, info);
  }
  void DeinitPTZCtrl() override {}
  void PanLeft(bool) override {}
  void PanRight(bool) override {}
  void TiltUp(bool) override {}
  void TiltDown(bool) override {}
  void ZoomIn(bool) override {}
  void ZoomOut(bool) override {}
  void FocusNear(bool) override {}
  void FocusFar(bool) override {}
  void FocusAutoOn() override {}
  void FocusAutoOff() override {}
  void IrisOpen(bool) override {}
  void IrisClose(bool) override {}
  void IrisAutoOn() override {}
  void IrisAutoOff() override {}
  void SetPreset(int) override {}
  void GotoPreset(int) override {}
  void AutopanStart() override {}
  void AutopanStop() override {}
  void Reset() override {}
  void SetPanSpeed(int) override {}
  void SetTiltSpeed(int) override {}
};

}  // namespace fwb
