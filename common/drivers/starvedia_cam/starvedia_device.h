// CStarVediaDevice: StarVedia (and AMAX "AS series") cameras reached through the helper program,
// which the driver starts, drives with CGssMessage datagrams on the loopback interface and ends
// again. The helper sends each camera's media as MPEG transport-stream packets to a data port.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "common/driver_module.h"
#include "devbase/net_device.h"
#include "gss_message.h"
#include "common/video_size_decoder.h"
#include "platform/ipc.h"
#include "platform/thread.h"
#include "starvedia_config.h"
#include "ts_gatherer.h"

namespace starvedia {

// How a request to the helper program ended.
enum class GssReply { NoAnswer, Accepted, Refused };

class CStarVediaDevice : public netdev::CDriverDevice {
 public:
  static constexpr const char* kBrandNames[] = {"StarVedia", "AMAX"};
  static constexpr const char* kDriverName = "StarVedia";
  static constexpr GUID kDriverId = platform::Guid("{08879ED8-D21C-49AC-8B3F-E8830CC13918}");
  static constexpr int kDriverVersion = 2010051100;

  // First port tried for the listener, the step and the last; the fallback when none binds.
  static constexpr uint16_t kFirstListenPort = 6050;
  static constexpr uint16_t kListenPortStep = 10;
  static constexpr uint16_t kLastListenPort = 29999;
  static constexpr uint16_t kFallbackListenPort = 6048;
  static constexpr uint32_t kInitialPlayWaitUs = 10'000'000;
  static constexpr uint32_t kMaxPlayWaitUs = 40'000'000;
  // How long an image read waits for the helper's settings answer.
  static constexpr uint32_t kSettingsWaitUs = 500'000;

  // Settings from the INI file beside the driver library.
  CStarVediaDevice();
  explicit CStarVediaDevice(StarVediaConfig config);
  ~CStarVediaDevice() override;

  // ---- object lifetime: the listener is a thread of the object too ----
  void StopObjectThreads() override;
  void RequestObjectStop() override;
  bool OnObjectThread() const override;

  // ---- primary operations ----
  int CheckDeviceAlive() override;
  int BeforeVideoStreaming(SOCKET& video) override;
  int StreamingVideoData(SOCKET& video) override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override { return S_OK; }
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override { return netdev::GetSupportedCapsAudioPtz(caps); }
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- IDVRCreateIPCam ----
  HRESULT SearchIPCam(int option, int* count) override;
  HRESULT GetSupportedIPCamModel(int index, char* text) override;
  // Every device is taken; the model text is left as it is.
  HRESULT CheckIPCamModel(char*, int, char*, char*, char*) override { return S_OK; }

  // ---- IQVNetDevSrcCtrl ----
  void Disconnect() override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;

  // ---- IQVNetDevPTZCtrl ----
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                      _tagPTZINFO* info) override;
  void DeinitPTZCtrl() override;
  void PanLeft(bool start) override { PtzMove(start, 8); }
  void PanRight(bool start) override { PtzMove(start, 9); }
  void TiltUp(bool start) override { PtzMove(start, 6); }
  void TiltDown(bool start) override { PtzMove(start, 7); }
  void Reset() override { PtzMove(true, 5); }
  void ZoomIn(bool start) override { PtzCommand(start, 9, 1); }
  void ZoomOut(bool start) override { PtzCommand(start, 9, 0); }
  void FocusFar(bool start) override { PtzCommand(start, 10, 1); }
  void FocusNear(bool start) override { PtzCommand(start, 10, 0); }
  void SetPanSpeed(int speed) override { PtzCommand(true, 8, static_cast<uint8_t>(speed)); }
  void SetTiltSpeed(int speed) override { PtzCommand(true, 8, static_cast<uint8_t>(speed)); }
  void SetPreset(int preset) override;
  void GotoPreset(int preset) override;

  // ---- the helper program, for this process ----
  // Starts the helper from the configured path and waits until it serves its port (at most
  // 1000 ms); false when the path is not absolute or the start fails.
  bool StartGssHelper();
  // True when the helper this process started still runs, or another serves the helper port.
  static bool IsGssHelperRunning();
  static bool IsGssHelperStarted();
  static int ChannelOffset();

  // ---- the per-device listener ----
  void StartGssListener();
  void StopGssListener();
  uint16_t ListeningPort() const { return m_listenPort; }
  bool ListenerRunning() const { return m_listener.Running(); }

  int ChannelId() const { return m_channelId; }
  uint16_t DataPort();
  // The UDP socket the stream arrives on, -1 when none.
  int DataSocket();
  uint32_t PlayWaitUs() const { return m_playWaitUs; }
  // The play wait after one more unanswered play request: 5 s more while below 40 s.
  static uint32_t NextPlayWaitUs(uint32_t current);
  GssStreamSettings StreamSettings();
  std::string PresetName(int number);
  const StarVediaConfig& Config() const { return m_config; }

 private:
  // One request and its answer on the command socket, under the command lock: pending stale
  // datagrams are handled first, then the request is sent and its answer awaited for timeoutUs
  // (0 takes only what is already there). With wakeOnStop the wait ends when Disconnect begins.
  // The status codes that the messages carried go to the host after the command lock is left.
  GssReply Exchange(uint8_t type, uint32_t timeoutUs, bool wakeOnStop, GssAnswer* answer = nullptr);
  GssReply ExchangeLocked(uint8_t type, uint32_t timeoutUs, bool wakeOnStop, GssAnswer* answer,
                          std::vector<int>* codes);
  bool OpenCommandSocket();
  void CloseCommandSocket();
  GssRequestFields RequestFields();
  // Logs which process owns the helper's port before a request with the login goes there.
  void LogHelperPortOwner();
  // Applies a received message: the searched-device list, stored settings, the video record,
  // the data socket and preset names; the status reports it carries are the caller's to send.
  GssAnswer HandleGssMessage(const CGssMessage& message);
  // Sends status codes to the host (none once Disconnect has returned); no driver lock held.
  void ReportStatus(const std::vector<int>& codes);
  void ListenerLoop();
  void StopListenerLocked();  // under m_listenerLock
  void DeliverUnit(TsUnit& unit);
  void CloseDataSocket();
  void PtzMove(bool start, uint8_t move);
  void PtzCommand(bool start, uint8_t command, uint8_t value, std::string_view text = {});
  void SendPtz(const CGssMessage& message);
  int PresetIndexOf(int preset);

  StarVediaConfig m_config;
  platform::CritSec m_csDriver;  // GetStreamProps, the play request, the reader, the stop request
  int m_keepHelper = 0;

  std::mutex m_commandLock;  // the command socket and its message buffer
  CGssMessage m_message;
  int m_commandSocket = -1;

  std::mutex m_stateLock;  // what received messages change
  GssStreamSettings m_settings;
  uint16_t m_dataPort = 0;
  std::array<std::array<char, 32>, 128> m_presetNames{};

  platform::WorkerThread m_listener;
  int m_listenSocket = -1;
  std::atomic<uint16_t> m_listenPort{0};
  std::mutex m_listenerLock;  // starting and stopping the listener
  std::atomic<int> m_channelId{-1};

  std::mutex m_dataLock;  // the data socket's value, which a helper message may shut down
  int m_dataSocket = -1;

  platform::EventFd m_stopWake;  // set when Disconnect begins
  bool m_firstAliveCheck = true;
  std::atomic<bool> m_disconnected{false};  // the host hears nothing more
  uint32_t m_playWaitUs = kInitialPlayWaitUs;

  CTsGatherer m_gatherer;
  CVideoSizeDecoder m_pictureSize;
  std::vector<uint8_t> m_datagram;

  std::mutex m_ptzLock;  // the PTZ socket and its own message buffer
  CGssMessage m_ptzMessage;
  int m_ptzSocket = -1;
  std::string m_ptzUser, m_ptzPassword;
  char m_ptzText[1] = {'\0'};
};

}  // namespace starvedia
