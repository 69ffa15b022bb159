// CFlexWatchDevice: the device object of flexwatch_cam. Streams the fwstream channel through the
// base's video thread, reads stream and image settings over the camera's CGI (with a Digest repeat
// when challenged), and sends PTZ commands from a worker thread of its own.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/driver_ini.h"
#include "common/driver_module.h"
#include "devbase/net_device.h"
#include "fw_frames.h"
#include "fw_ptz.h"
#include "fw_stream.h"

class CFlexWatchDevice : public netdev::CDriverDevice {
 public:
  static constexpr const char* kBrandNames[] = {"FlexWATCH"};
  static constexpr const char* kDriverName = "FlexWATCH";
  static constexpr GUID kDriverId = platform::Guid("{D830BF88-E028-4CEF-B404-B223994A5005}");
  static constexpr int kDriverVersion = 2009040700;

  CFlexWatchDevice();
  // With the factory login given (the default constructor reads it from the shipped INI file).
  explicit CFlexWatchDevice(const netdev::DefaultLogin& login);
  ~CFlexWatchDevice() override;
  // The PTZ worker, then the base's threads.
  void StopObjectThreads() override;

  // ---- IDVRCreateIPCam ----
  HRESULT SearchIPCam(int option, int* count) override;
  HRESULT CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) override;

  // ---- IQVNetDevSrcCtrl ----
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;

  // ---- primary operations ----
  int BeforeVideoStreaming(SOCKET& video) override;
  int StreamingVideoData(SOCKET& video) override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- IQVNetDevPTZCtrl ----
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                      _tagPTZINFO* info) override;
  void DeinitPTZCtrl() override;
  void PanLeft(bool start) override { Motion(1, start, m_nPanSpeed); }
  void PanRight(bool start) override { Motion(2, start, m_nPanSpeed); }
  void TiltUp(bool start) override { Motion(3, start, m_nTiltSpeed); }
  void TiltDown(bool start) override { Motion(4, start, m_nTiltSpeed); }
  void ZoomIn(bool start) override { Motion(5, start, 1); }
  void ZoomOut(bool start) override { Motion(6, start, 1); }
  void SetPreset(int preset) override { m_ptz.Post(7, preset); }
  void GotoPreset(int preset) override { m_ptz.Post(8, preset); }
  void FocusNear(bool start) override { Motion(9, start, 1); }
  void FocusFar(bool start) override { Motion(10, start, 1); }
  void AutopanStart() override { m_ptz.Post(11, 1); }
  void AutopanStop() override { m_ptz.Post(12, 1); }
  void SetPanSpeed(int speed) override { m_nPanSpeed = flexwatch::ClampPtzSpeed(speed); }
  void SetTiltSpeed(int speed) override { m_nTiltSpeed = flexwatch::ClampPtzSpeed(speed); }


 private:
  // A start queues one move step; a stop sends nothing (the step of its start is not taken back).
  void Motion(int message, bool start, int param);
  void SendPtz(const flexwatch::FwPtzCommand& command, int param);
  void HandleFrame(const flexwatch::FwFrame& frame);

  // One request on a fresh connection to the device without Basic authorization; the reply is
  // read into `reply`. True when the device accepted it (status 200), on the first answer or on
  // the Digest repeat of `repeatBase` for `path`; false, too, when no connection could be made.
  bool CgiExchange(const std::string& request, const std::string& repeatBase, const char* path, char* reply,
                   unsigned size, int timeoutMs);
  // After a first answer: repeats with a Digest authorization when the reply holds a challenge,
  // else takes the first answer's status. The reply is replaced only by an accepted repeat.
  bool AcceptedOrDigest(bool firstAccepted, const std::string& repeatBase, const char* path, char* reply,
                        unsigned size);
  bool SendAuthorizedRequest(const std::string& request, char* reply, unsigned size);

  flexwatch::CFlexWatchPtzThread m_ptz;
  platform::CritSec m_csStream;  // held by the video reader while it runs
  flexwatch::CFwStreamReader m_reader;
  flexwatch::CFwFrameAnalyzer m_analyzer;
  std::vector<uint8_t> m_chunk;
  std::mutex m_imageLock;
  bool m_imageRead = false;
  uint32_t m_lastImageRead = 0;  // tick of the last accepted image read
  std::atomic<uint32_t> m_nDigestNonceCount{0};
  int m_nModuleId = 0;
  uint32_t m_appKey;
  std::mutex m_ptzLock;  // guards the PTZ login against a worker that reads it
  char m_szPtzAddress[256] = "";
  int m_nPtzPort = 0;
  char m_szPtzUser[256] = "";
  char m_szPtzPassword[256] = "";
  char m_szPtzInfo[256] = "FlexWATCH";
  std::atomic<int> m_nPanSpeed{1};
  std::atomic<int> m_nTiltSpeed{1};
};
