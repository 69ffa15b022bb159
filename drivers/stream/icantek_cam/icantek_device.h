// CICanTekDevice: iCanTek cameras, video servers and recorders. Identified by the numeric product
// code of their description page, image values from the XML settings page and a key=value CGI,
// PTZ through the PTZ CGI; video and audio read by the driver from the "MediaInfo" text-framed
// HTTP stream on the base's video thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/driver_ini.h"
#include "common/driver_module.h"
#include "devbase/net_device.h"
#include "stream_readers/frame_buffer.h"

class CICanTekDevice : public netdev::CDriverDevice {
 public:
  static constexpr const char* kBrandNames[] = {"iCanTek"};
  static constexpr const char* kDriverName = "iCanTek";
  static constexpr GUID kDriverId = platform::Guid("{BF3CAEE6-36B5-4366-9431-198C17647272}");
  static constexpr int kDriverVersion = 2009040700;

  // The default login comes from the driver's INI file beside the library ([Login] User, Password).
  CICanTekDevice();

  // ---- IDVRCreateIPCam ----
  HRESULT SearchIPCam(int, int*) override { return E_NOTIMPL; }
  // The product code of the description page: 0 with the model text of a known family (video
  // servers also set the channel count), E_FAIL for no answer, another status, code 0 or an
  // unknown family.
  HRESULT CheckIPCamModel(char* address, int port, char* user, char* password, char* model) override;

  // ---- IQVNetDevSrcCtrl ----
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;

  // ---- primary operations ----
  int BeforeVideoStreaming(SOCKET& video) override;
  int StreamingVideoData(SOCKET& video) override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override { return netdev::GetSupportedCapsAudioPtz(caps); }
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- IQVNetDevPTZCtrl ----
  // Not connected: the driver's own Connect with the login. Connected (streaming, say): the
  // device is identified with the login given, and the stream is left alone.
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void PanLeft(bool start) override { Move(0, -m_panSpeed, start); }
  void PanRight(bool start) override { Move(0, m_panSpeed, start); }
  void TiltUp(bool start) override { Move(1, m_tiltSpeed, start); }
  void TiltDown(bool start) override { Move(1, -m_tiltSpeed, start); }
  void ZoomIn(bool start) override { Move(2, 1, start); }
  void ZoomOut(bool start) override { Move(2, -1, start); }
  void FocusFar(bool start) override { Move(3, 1, start); }
  void FocusNear(bool start) override { Move(3, -1, start); }
  void IrisOpen(bool start) override { Move(5, 1, start); }
  void IrisClose(bool start) override { Move(5, -1, start); }
  void IrisAutoOn() override { SendPtzCommand(6, 1, true); }
  void IrisAutoOff() override { SendPtzCommand(6, 0, true); }
  void FocusAutoOn() override { SendPtzCommand(4, 1, true); }
  void FocusAutoOff() override { SendPtzCommand(4, 0, true); }
  void SetPreset(int n) override { SendPtzCommand(8, n + 1, true); }
  void GotoPreset(int n) override { SendPtzCommand(9, n + 1, true); }
  void OSDMenu() override { SendPtzCommand(7, 0, true); }
  void OSDEnter() override;
  void SetPanSpeed(int speed) override { m_panSpeed = ClampSpeed(speed); }
  void SetTiltSpeed(int speed) override { m_tiltSpeed = ClampSpeed(speed); }

  // One PTZ request (action 0 to 9, the start flag, the value); S_OK when the camera answered
  // status 200, E_FAIL otherwise and for an action without a request.
  HRESULT SendPtzCommand(int action, int value, bool start);

  int ChannelCount() const { return m_channelCount; }
  int ChannelNumber() const { return m_channel; }

 private:
  explicit CICanTekDevice(const netdev::DefaultLogin& login);
  static int ClampSpeed(int speed) { return speed <= 0 ? 1 : (speed >= 64 ? 63 : speed); }
  // CheckIPCamModel's exchange without touching the object: *answered tells whether any reply
  // came, *channels a video server's channel count (0 for a camera). The PTZ set-up identifies
  // through it, so a Connect in flight keeps what it learnt.
  HRESULT Identify(char* address, int port, char* user, char* password, char* model, bool* answered, int* channels);
  // The command with the start flag, 300 ms, then the stop.
  void Move(int action, int value, bool start);
  // Under the device lock: the settings page when none was asked for within 3 s. True when a page
  // was taken now (its text in m_settings); the query time is advanced unless the camera refused.
  bool RefreshSettings();
  int ReadFrames(int video);

  platform::CritSec m_csDevice;  // the stream request, the settings page and its time
  std::string m_settings;
  int64_t m_lastQuery = 0;       // steady seconds of the last settings query; 0 none yet
  stream_readers::CFrameBuffer m_frame;
  std::atomic<int> m_channelCount{0};
  int m_channel = 1;
  std::atomic<int> m_panSpeed{32}, m_tiltSpeed{32};
  int m_width = 0, m_height = 0;  // the size last delivered (the video thread's)
};

using CICanTekDriver = netdev::CDriverModule<CICanTekDevice>;
