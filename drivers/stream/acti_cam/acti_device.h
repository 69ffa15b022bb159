// CActiDevice: ACTi cameras and video servers (and Dentec cameras of the same protocol). Settings
// through the key-value CGI with the login in the query; live video read by the driver from the
// camera's own TCP stream on the base's video thread (a 128-byte login record, then frames with
// 12-byte headers); the UDP broadcast search; serial PTZ through the maker's KMpeg4 library,
// called by the CGI PTZ worker's sender.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "acti_ptz.h"
#include "common/driver_ini.h"
#include "common/driver_module.h"
#include "devbase/net_device.h"
#include "framework_a/cgi_ptz.h"
#include "stream_readers/frame_buffer.h"

class CActiDevice : public netdev::CDriverDevice {
 public:
  static constexpr const char* kBrandNames[] = {"ACTi", "Dentec"};
  static constexpr const char* kDriverName = "ACTi";
  static constexpr GUID kDriverId = platform::Guid("{76BC5EDD-9129-4B8A-9DB2-88146796D1F8}");
  static constexpr int kDriverVersion = 2009040700;
  // Host records may hold this many messages of a held button before more are dropped.
  static constexpr int kPtzQueueLimit = 3;

  // The default login comes from the driver's INI file beside the library ([Login] User, Password).
  CActiDevice();

  // ---- IDVRCreateIPCam ----
  // The broadcast search; lasts twice the time-out (3000 ms for 0). E_POINTER without count.
  HRESULT SearchIPCam(int timeoutMs, int* count) override;
  // SYSTEM_INFO: 0 with "ACTi - <product>" for an ACTi camera and "Dentec - Dentec A Series" for
  // an AMU product, 1 when the camera answers "ERROR", E_FAIL otherwise (another company's camera
  // gets its model text too).
  HRESULT CheckIPCamModel(char* address, int port, char* user, char* password, char* model) override;
  HRESULT GetSupportedIPCamModel(int index, char* text) override;

  // ---- IQVNetDevSrcCtrl ----
  // "(Channel<n>" in the model text selects a video server's channel.
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;

  // ---- primary operations ----
  int BeforeVideoStreaming(SOCKET& video) override;
  int StreamingVideoData(SOCKET& video) override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  // E_FAIL when the camera gives no values (refused, another status, an empty reply).
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  // S_OK only when the camera answered 200, E_ACCESSDENIED for 401, else E_FAIL.
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override { return netdev::GetSupportedCapsAudioPtz(caps); }
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- IQVNetDevPTZCtrl ----
  // E_FAIL only for a baud rate without a code (nothing opened); S_OK whatever the session does.
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  // Joins the worker and its stop thread, then closes the session.
  void DeinitPTZCtrl() override;
  // The start/stop argument is not used: a move lasts while the host repeats it.
  void TiltUp(bool) override { PostPtz(acti::kTiltUp); }
  void TiltDown(bool) override { PostPtz(acti::kTiltDown); }
  void PanLeft(bool) override { PostPtz(acti::kPanLeft); }
  void PanRight(bool) override { PostPtz(acti::kPanRight); }
  void ZoomIn(bool) override { PostPtz(acti::kZoomIn); }
  void ZoomOut(bool) override { PostPtz(acti::kZoomOut); }
  void FocusNear(bool) override { PostPtz(acti::kFocusNear); }
  void FocusFar(bool) override { PostPtz(acti::kFocusFar); }
  void SetPreset(int n) override { PostPtz(acti::kSetPreset, n + 1); }
  void GotoPreset(int n) override { PostPtz(acti::kGotoPreset, n + 1); }
  void IrisOpen(bool) override { PostPtz(acti::kIrisOpen); }
  void IrisClose(bool) override { PostPtz(acti::kIrisClose); }
  void SetPanSpeed(int speed) override { m_panSpeed = ClampSpeed(speed); }
  void SetTiltSpeed(int speed) override { m_tiltSpeed = ClampSpeed(speed); }

  // ---- object lifetime ----
  void StopObjectThreads() override;
  void RequestObjectStop() override;

  int Channel() const { return m_channel; }
  int PanSpeed() const { return m_panSpeed; }
  int TiltSpeed() const { return m_tiltSpeed; }
  bool PtzSessionOpen() const { return m_session.IsOpen(); }
  // Where ACTiPTZSettings.ini, KMpeg4.so and the protocol folder are (with a trailing '/'); the
  // library's own folder unless a test sets another before InitPTZCtrl.
  void SetPtzFolder(const std::string& folder);

 private:
  explicit CActiDevice(const netdev::DefaultLogin& login);
  static int ClampSpeed(int speed) { return speed < 2 ? 2 : speed > 5 ? 5 : speed; }
  // "USER=<user>&PWD=<password>" of the login, both percent-encoded.
  static std::string LoginQuery(const char* user, const char* password);
  // CheckIPCamModel's exchange without touching the object: *answered tells whether any reply
  // came. The PTZ set-up identifies through it, so a Connect in flight keeps what it learnt.
  HRESULT Identify(char* address, int port, char* user, char* password, char* model, bool* answered);
  // One request on the device's HTTP connection without authorization: the status (0 for none)
  // and the reply.
  int Settings(const std::string& request, unsigned replySize, int waitMs, std::string* reply, int withAuth = 0);
  void PostPtz(unsigned message, int value = 0);
  int BuildPtz(unsigned message, int stop, std::string* out, int value);
  int SendPtz(const std::string& calls);
  int ReadFrames(int video);

  platform::CritSec m_csDevice;  // GetStreamProps, the login and the whole stream reader
  char m_login[128] = {};
  std::atomic<int64_t> m_lastImageQuery{0};  // steady seconds; 0 none yet
  stream_readers::CFrameBuffer m_frame;
  std::atomic<int> m_channel{-1};
  std::atomic<int> m_panSpeed{2}, m_tiltSpeed{2};
  char m_ptzModel[128] = {};
  std::string m_ptzFolder;
  acti::CKMpeg4Session m_session;
  generic::CgiPtzWorker m_ptz;
};

using CActiDriver = netdev::CDriverModule<CActiDevice>;
