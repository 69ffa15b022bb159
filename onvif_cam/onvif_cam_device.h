// The device object of onvif_cam: the framework's ONVIF device class with an extended status
// callback, the SOAP transport that answers one HTTP 401 with Basic or Digest and reports every
// foreground outcome to the host, the request and text logs, the search rules of onvif_cam, the
// media2 service and the profile list with renamed repeated names.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "devbase/callback_targets.h"
#include "framework_a/onvif_device.h"
#include "onvif_cam_msgs.h"

namespace onvifcam {

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusUnauthorized = 91;
inline constexpr int kStatusRequestFailed = 92;
inline constexpr int kStatusNotFound = 96;

class COnvifDevice : public ::COnvifDevice, public IQVNetDevExtStatusCallback {
 public:
  COnvifDevice();
  ~COnvifDevice() override;

  DECLARE_IUNKNOWN
  // IQVNetDevExtStatusCallback besides the framework's interfaces.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // Audio from [ONVIF] Model<index>Audio of the host's VUDEZIdiDudazu.ini (default 1), PTZ 1,
  // digital I/O m_bDioSupported.
  HRESULT GetIPCamCaps(int index, _tagIPCAM_SUPPORTED_CAPS* caps) override;
  // Stores the callback and reports at once (code 0) whether the device has pull-point events.
  HRESULT SetExtStatusCallback(PFN_EXT_STATUS_CALLBACK callback) override;

  // option: the search time in milliseconds (one probe a second).
  HRESULT SearchIPCam(int option, int* count) override;
  // True when the manufacturer begins with an entry (any case) of the comma-separated list
  // [brand] exclude_device_from_request_on_search of onvif_cam.ini (default "Hikvision"). An
  // empty entry matches every manufacturer.
  bool IsDeviceExcludedFromSearchRequest(const char* manufacturer) override;

  // ---- transport ----
  using ::COnvifDevice::PostSoapRequest;
  using ::COnvifDevice::SendSoapToDevice;
  // The framework's calls are foreground requests.
  std::string SendSoapRequest(const char* ip, int port, const char* user, const char* password, const char* path,
                              const std::string& request, const std::string& label, int useSecurity,
                              int useWsAddressing, int* status = nullptr) override {
    return SendSoapRequest(ip, port, user, password, path, request, label, useSecurity, useWsAddressing, status, 1,
                           0);
  }
  // The add-on (under m_csSoap), WS-Addressing, one POST; a 401 is answered once with Basic or
  // Digest authorization. *status (when given) gets the final HTTP status. With reportStatus the
  // final outcome goes to the host (ReportHttpStatus) and the request log is onvif_cam.log, else
  // onvif_camP.log and nothing is reported. waitSeconds lengthens the wait for the reply.
  std::string SendSoapRequest(const char* ip, int port, const char* user, const char* password, const char* path,
                              const std::string& request, const std::string& label, int useSecurity,
                              int useWsAddressing, int* status, int reportStatus, int waitSeconds);
  std::string SendSoapToDevice(const char* path, const std::string& request, const std::string& label, int useSecurity,
                               int useWsAddressing, int* status, int reportStatus, int waitSeconds);
  // One exchange: its log record and, with reportStatus, its report to the host. *challenge gets
  // the WWW-Authenticate value of a 401.
  std::string PostSoapRequest(const char* ip, int port, const std::string& extraHeader, const char* path,
                              const std::string& request, const std::string& label, int* status,
                              std::string* challenge, int reportStatus, int waitSeconds);
  // "Authorization: Basic ..." when the challenge holds "Basic"; false otherwise.
  static bool BuildBasicAuthHeader(const char* user, const char* password, const std::string& challenge,
                                   std::string* header);
  // "Authorization: Digest ..." (RFC 7616 form, qop auth, nc 00000001) for method 1 GET, 2 POST,
  // other PUT and uri "/" + path; false without a usable Digest challenge with realm and nonce.
  static bool BuildDigestAuthHeader(const char* user, const char* password, const char* path, int method,
                                    const std::string& challenge, std::string* header,
                                    const std::string& cnonce = std::string());
  // label " Error\tHttpCode: " status [ "\n" fault description or reply ] when the status is not
  // 200 or the reply holds a SOAP Fault; "" otherwise.
  static std::string BuildHttpErrorMessage(const std::string& label, int status, const std::string& reply);
  // Code 0 (silent or 200), 91 (401; 400 with NotAuthorized), 96 (404), else 92, to the extended
  // status callback with the message, else to the plain one; the code when neither is set.
  int ReportHttpStatus(int status, const std::string& message, int silent);
  void WriteSoapLog(const char* ip, int port, const std::string& label, int httpCode, const std::string& response,
                    int reportStatus);
  // One line per non-empty piece of text between line ends, stamped with local time and camera id,
  // into the text log of the host folder (secrets masked).
  void WriteTextLog(const std::string& text);
  std::string TextLogPath(bool older = false) const;

  // ---- connection and streaming ----
  // Reports reach the host again from here on (after a Disconnect).
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  // From its start no report reaches the host until it connects again (a command of the host's PTZ
  // reference that fails afterwards, an exchange the Disconnect itself cuts); a report under way on
  // another thread has ended when it returns, unless this thread is inside a report itself.
  void Disconnect() override;
  void SyncDeviceTime() override;
  // Stores the time of a GetSystemDateAndTime answer as the framework's device clock, which the
  // WS-Security header and the renewal test read between two readings (DeviceTime).
  void StoreDeviceTime(const std::string& reply);
  // GetSystemDateAndTime to the connected device, unsigned (AskTimeUnsigned: not asked again of a
  // device that refused it); reportStatus as SendSoapRequest's.
  bool AskDeviceTime(int reportStatus, std::string* reply);
  int QueryCapabilities() override;
  void FetchProfiles() override;
  int GetStreamUriFor(const char* token, int transport, std::string* uri) override;
  void OnStreamOpened() override { ReportEventSupport(); }
  static const char* GetTransportName(int transport, int mediaVersion);
  void ReportEventSupport();
  std::string BuildSetImagingRequest(const char* token, const _tagImagingSettings* settings) override {
    return onvifcam::BuildSetImagingSettingsRequest(token, settings);
  }

  // ---- stream profiles ----
  HRESULT InitProfileCtrl(int cameraId, char* address, int port, char* user, char* password, char* model) override;
  HRESULT LoadProfiles() override;
  HRESULT GetProfileNameSize(int index, int* size) override;
  HRESULT GetProfileName(int index, char* buffer, int size) override;
  HRESULT GetProfileCodecCapSize(int index, int* size) override;
  HRESULT GetProfileCodecCap(int index, char* buffer, int size) override;
  // The record at index; NULL outside the list. Call with m_csProfiles held.
  ::COnvifProfile* GetProfileAt(int index);
  // Moves the records to the end of m_Profiles; a Name already in the list gets "Ch<n>_" (n from
  // the first digits of the source token, counted from the first record's) or "<token>_" in front.
  void AppendProfiles(ProfileList* list);

  // ---- PTZ (the framework's worker with onvif_cam's differences) ----
  // ptz_log of [Setting] in QVNetDevice.ini (default 1), one capability query, the node, and the
  // "InitPTZ Error" text-log line when no node was found.
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  // GetPTZNode first; the preset count is m_nPTZPresetCount; steps and preset base stay.
  HRESULT GetPTZCapabilities(_tagPTZINFO* info) override;
  // GotoPreset falls back to the token at the list position, then to the name itself.
  std::string BuildOnvifPTZRequest(int code, int stop, int param) override;
  using ::COnvifDevice::SendPTZCmd;
  // The request under its action label; with ptz_log the failure text or the label to the text log.
  int SendPTZCmd(const std::string& request, int code, int param, bool isStop) override;
  // Capabilities while a media or PTZ path is missing, the node until found, the presets until
  // loaded.
  void EnsurePTZReady() override;
  void GetPTZNode();
  std::string FindPTZPresetTokenByIndex(int index);
  static std::string PTZLogLabel(int code, int param, bool isStop, int presetBase);

  // ---- digital I/O and events ----
  // E_FAIL while m_bDioSupported is 0 or without an address; keeps the connected camera id.
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  // 1 and 1 whatever the device has.
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  HRESULT GetDiStatus(int port, int* state) override;  // E_NOTIMPL
  HRESULT GetDoStatus(int port, int* state) override;  // E_NOTIMPL
  // Reads the capabilities and the lists first while the relay list is empty.
  HRESULT SetDoStatus(int port, int state) override;
  // The lists from the device; a refused read keeps its list and is reported.
  void GetDioPorts();
  COnvifRelayOutput* GetRelayOutputAt(int port);    // call with m_csDio held
  COnvifDigitalInput* GetDigitalInputAt(int port);  // call with m_csDio held
  // The event thread: started with the stream, ended (after its Unsubscribe) by Disconnect. A
  // Disconnect on the event thread itself (a host inside an event record or an event failure
  // report) only tells it to end; the next stop, or the next start, joins it.
  void AfterStartRecieve() override;
  void BeforeDisconnect() override;
  void IoThread();
  bool PullMessages();
  bool CreatePullPoint();
  bool RenewSubscription();
  bool IsRenewDue();
  bool Unsubscribe();
  bool ApplyMotionEvents(const char* reply, const char* videoSourceToken);
  bool ApplyDioEvents(const char* reply);
  // One JSON event record through the frame callback (codec 0, FRAME_EVENT, length with the NUL).
  void SendEventRecord(int eventId, SYSTEMTIME localTime, bool start, int sensor, int inOut, const char* sensorName);
  static std::string FormatEventRecord(int camera, int eventId, const SYSTEMTIME& localTime, bool start, int sensor,
                                       int inOut, const char* sensorName);
  // The event thread's schedule: a pull the device answers early is followed by the next one no
  // sooner than pullIntervalMs after it began (1 s); a device without relays and inputs has its
  // lists read again every listReadMs (60 s); the device clock is read every clockReadMs (60 s).
  void SetIoSchedule(uint32_t pullIntervalMs, uint32_t listReadMs, uint32_t clockReadMs) {
    m_nPullIntervalMs = pullIntervalMs;
    m_nListReadMs = listReadMs;
    m_nClockReadMs = clockReadMs;
  }
  // Pauses of the event thread: after a failed subscription (10 s), after a failed pull (1 s),
  // between two motion records (100 ms), and how long Disconnect waits for it (30 s).
  void SetIoTiming(uint32_t createRetryMs, uint32_t pullRetryMs, uint32_t motionGapMs, uint32_t stopWaitMs) {
    m_nCreateRetryMs = createRetryMs;
    m_nPullRetryMs = pullRetryMs;
    m_nMotionGapMs = motionGapMs;
    m_nIoStopWaitMs = stopWaitMs;
  }

  // ---- object lifetime ----
  // The event thread is one of the object's threads: a last release there goes to the joiner.
  bool OnObjectThread() const override;
  // Nothing more reaches the host (event records, reports) once it released the object.
  void RequestObjectStop() override;

  // ---- seams ----
  void SetOnvifIniPath(const std::string& path) { m_szOnvifIniPath = path; }
  void SetHostIniPaths(const std::string& hostIni, const std::string& settingIni);

  std::string m_szOnvifIniPath;
  std::string m_szHostIniPath;
  std::string m_szSettingIniPath;
  // Around each add-on call.
  std::mutex m_csSoap;
  // Written by QueryCapabilities on the host's Connect and on a reopen on the client's thread.
  std::atomic<int> m_bWSPullPointSupport{0};
  std::string m_bstrMedia2Path;
  std::atomic<PFN_EXT_STATUS_CALLBACK> m_pfnExtStatus{nullptr};
  uint8_t m_bEventLog = 0;
  int m_nPTZPresetCount = 255;
  int m_bPTZNodeFound = 0;
  // A second InitPTZCtrl reads the setting again while the PTZ worker logs by it.
  std::atomic<uint8_t> m_bPTZLog{0};
  std::atomic<int> m_bIoThreadRun{0};
  std::atomic<bool> m_bHostReleased{false};
  // ReportHttpStatus holds the object here while it calls the host; Disconnect closes it.
  netdev::CallbackTargets m_reports;
  std::thread m_hIoThread;
  bool m_bMotionActive = false;

 private:
  struct Outcome {
    std::string reply;    // the body
    std::string text;     // the body, else the last head line read (status line or challenge)
    std::string challenge;
    int status = 0;
  };
  Outcome Exchange(const char* ip, int port, const std::string& extraHeader, const char* path,
                   const std::string& request, const std::string& label, int reportStatus, int waitSeconds);
  void Report(const std::string& label, const Outcome& o);
  // The event thread's own time sync (unsigned, background) and failure report (code 0 with the
  // text, and the text log with event_log). EventClockWhenDue reads the clock only when the last
  // reading is clockReadMs old.
  void EventTimeSync();
  void EventClockWhenDue();
  // True (and the time taken) when the last of *lastMs is intervalMs ago, or there was none.
  static bool TakeWhenDue(std::atomic<int64_t>* lastMs, uint32_t intervalMs);
  void ReportEventFailure(const std::string& text, int status);
  // Sleeps while the event thread is to run; Disconnect ends it at once.
  void IoPause(uint32_t ms);
  // The event thread's exchanges have a set of their own: Disconnect cuts a pull the device holds
  // open without cutting the Unsubscribe that follows.
  onvif::SocketSet* ExchangeSockets();
  void StopIoThread();

  platform::SocketSet m_ioSockets;
  std::mutex m_csIoStop;  // the run flag's clearing with the cut, against the thread's reset
  platform::Event m_IoWake{true, false};
  platform::Event m_IoEnded{true, false};
  // When the event thread last read the clock and the lists (-1: never).
  std::atomic<int64_t> m_nClockReadAtMs{-1};
  std::atomic<int64_t> m_nListsReadAtMs{-1};
  // The subscription exists (its path may be empty: the device's root).
  bool m_bSubscribed = false;
  uint32_t m_nPullIntervalMs = 1000;
  uint32_t m_nListReadMs = 60000;
  uint32_t m_nClockReadMs = 60000;
  uint32_t m_nCreateRetryMs = 10000;
  uint32_t m_nPullRetryMs = 1000;
  uint32_t m_nMotionGapMs = 100;
  uint32_t m_nIoStopWaitMs = 30000;
};

}  // namespace onvifcam
