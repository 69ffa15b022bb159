// CDornCamDevice: the maker group's own cameras and recorders. Video and audio come from
// ipcam_sdk.so (its DOEM_Cam_ set) instead of the base's stream threads; stream properties, image
// values, identification and digital I/O go over the cameras' CGI; the LAN search goes through the
// group's seeker library dorn_seeker.so beside the driver; talk-back is the SDK's own capture.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/callback_relay.h"
#include "common/driver_module.h"
#include "devbase/net_device.h"
#include "dorn_replies.h"
#include "ipcam_sdk.h"

class CDornCamDevice : public netdev::CDriverDevice, public IQVNetDevAudioOut {
 public:
  static constexpr const char* kBrandNames[] = {"DORN", "Asoni", "GW Instek"};
  static constexpr const char* kDriverName = "DORN";
  static constexpr GUID kDriverId = platform::Guid("{7A9F0DC1-F888-4ABF-B49D-2412146DA436}");
  static constexpr int kDriverVersion = 2010051100;

  // The first device of the process initialises the SDK.
  CDornCamDevice();
  ~CDornCamDevice() override;

  DECLARE_IUNKNOWN
  // IQVNetDevAudioOut, then the base's interfaces (the driver module puts brand and driver
  // information in front).
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- IDVRCreateIPCam ----
  // Under the process-wide search lock: the seeker's devices, each identified without a login.
  HRESULT SearchIPCam(int option, int* count) override;
  // GetCameraMode.cgi, then GetCameraType.cgi: "<brand> - <label>" into model (64 bytes).
  HRESULT CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) override;
  HRESULT GetSupportedIPCamModel(int index, char* text) override;

  // ---- IQVNetDevSrcCtrl ----
  // "streaming<n>" in the model text chooses stream n (1-based; kept when the text names none).
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  // The host's callbacks stored first, then the SDK camera made anew, connected and started; a
  // refused camera reaches the host as 86 (port) or 93 (too many cameras).
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  // Talk-back off and the SDK's delivery paused; no frame or status reaches the host after it
  // returns: it waits for this device's callbacks in flight on other threads, never for another
  // device's. The SDK camera stays until the next StartRecieve or the release.
  void Disconnect() override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;

  // ---- IQVNetDevAudioOut: the SDK records and sends the sound itself ----
  HRESULT EnableAudioOut(BOOL on) override;
  HRESULT SendAudioOut(LONG length, char* data) override;
  HRESULT GetAudioOutFormat(AM_MEDIA_TYPE** out) override;

  // ---- primary operations ----
  int BeforeVideoStreaming(SOCKET&) override { return 0; }
  int StreamingVideoData(SOCKET&) override { return 0; }
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- IQVNetDevDioCtrl ----
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int port, int* state) override;
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override;
  HRESULT SetAlarmInterval(ULONG interval) override;

  // ---- object lifetime: the SDK's threads call the host on this object's behalf ----
  void RequestObjectStop() override;
  // The SDK camera deleted and the SDK given back (the last device of the process ends it).
  void StopObjectThreads() override;
  bool OnObjectThread() const override;

  // The SDK's callbacks (context: the device). Both return 1 and pass nothing on to the host for a
  // device that is disconnected, being released or gone; both mark the thread as the device's. The
  // SDK calls the last caller's functions for every camera of the process: a context of another
  // driver's object goes on to that driver (ipcam_passed_calls.h).
  static int OnSdkFrame(void* context, int cameraId, _tagCamFrame* frame, _tagCamStreamBlock block);
  static int OnSdkStatus(void* context, IPCAM_HANDLE camera, int cameraId, int status);

  // Where the seeker library is loaded from (the driver's own folder; tests name another).
  void SetSeekerLibraryPath(std::string path) { m_seekerLibrary = std::move(path); }
  // Read by the tests.
  int StreamNumber() const { return m_nStreamNo; }
  int ModelCode() const { return m_nModelCode; }
  bool TalkBackOn() const { return m_bTalkBack; }

 private:
  // Where control requests (image, identification, I/O) go and with which login.
  struct Target {
    std::string address;
    int port = 80;
    std::string user, password;
  };
  Target Control();
  // One exchange on a connection of its own among the object's exchange sockets: false when it
  // could not connect or send; else the reply text (up to size bytes) and its status.
  bool Exchange(const Target& to, const std::string& request, unsigned size, int timeoutMs, std::string* reply,
                int* status);
  // The GPIO page into the output mode, input 1 and output states, at most once a second.
  void ReadGpio();
  int OutputCount();
  // The camera's section of the host's settings file ("Channel%02d").
  std::string ChannelSection() const;
  // With m_cameraLock held: talk-back off when it is on or a switch on is under way.
  void TalkBackOffLocked();
  // With m_cameraLock held: the new SDK camera's stream chosen, its paths connected and started.
  void StartSdkCameraLocked();
  void OnFrame(int cameraId, _tagCamFrame* frame, const _tagCamStreamBlock& block);
  // The callbacks' work for a device of this driver, also for calls another driver passes on:
  // false for a context that is none of this driver's live devices.
  static bool TakeSdkFrame(void* context, int cameraId, _tagCamFrame* frame, const _tagCamStreamBlock& block);
  static bool TakeSdkStatus(void* context, IPCAM_HANDLE camera, int cameraId, int status);
  void ReleaseSdk();

  std::string m_seekerLibrary;
  // Written by Connect on the host's thread, read by StartRecieve and the queries.
  std::atomic<int> m_nStreamNo{1};
  std::atomic<int> m_nModelCode{0};
  // The SDK camera, talk-back's state and the connection copies: under m_cameraLock (the
  // host's threads and the SDK's status thread), which is never held while the host is called.
  // The flags are read by the SDK's callbacks under their hold on the device (see Disconnect).
  std::mutex m_cameraLock;
  IPCAM_HANDLE m_hCamera = nullptr;
  std::atomic<bool> m_bDisconnected{false};
  // Disconnects and releases begun so far: an identification that one cut asks nothing more.
  std::atomic<unsigned> m_nStops{0};
  // The SDK's callbacks pass through it; muted once the object's stop is asked.
  netdev::CallbackRelay m_callbackRelay{this};
  std::atomic<bool> m_bTalkBack{false};
  // Under m_cameraLock: a switch on under way, and the count of switches and offs, by which the
  // switch on sees an off that came while it waited for the SDK.
  bool m_bTalkOpening = false;
  unsigned m_nTalkTurn = 0;
  std::mutex m_talkOnLock;
  // The connection copies AfterConnect makes for the SDK camera.
  std::string m_sdkAddress, m_sdkUser, m_sdkPassword;
  int m_nSdkPort = 80, m_nSdkCameraId = 0;
  // Whether this device holds one use of the SDK.
  bool m_bSdkUser = false;

  // The image values' last read (steady seconds; none before the first).
  std::optional<int64_t> m_lastAdjustRead;
  // Digital I/O: under m_ioLock (host threads; the SDK's frame thread writes the inputs).
  std::mutex m_ioLock;
  Target m_control;
  bool m_hasControl = false;
  int m_nInputs = 1, m_nOutputs = 1;
  std::optional<int64_t> m_lastGpioRead;
  bool m_bOutputMode = false;
  int m_nInput1 = 0, m_nInput2 = 0;
  std::vector<int> m_outputs;
};
