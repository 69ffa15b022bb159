// CEverFocusDevice: EverFocus cameras. Every control operation is one GET of the camera's XML
// command interface; live video is a session the driver opens and then reads itself on the base's
// video thread (48-byte big-endian frame headers, MPEG-4, H.264, MJPEG and ADPCM audio on one
// connection); PTZ travels as serial-protocol texts in command 00080101, sent by the CGI PTZ worker
// with its stop thread; one relay output.
#pragma once

#include <array>
#include <atomic>
#include <string>

#include "common/driver_ini.h"
#include "common/driver_module.h"
#include "common/http_once.h"
#include "devbase/net_device.h"
#include "everfocus_xml.h"
#include "framework_a/cgi_ptz.h"
#include "stream_readers/frame_buffer.h"

class CEverFocusDevice : public netdev::CDriverDevice {
 public:
  static constexpr const char* kBrandNames[] = {"EverFocus"};
  static constexpr const char* kDriverName = "EverFocus";
  static constexpr GUID kDriverId = platform::Guid("{C81C60F0-2B10-4DE6-BF2F-CE51E406DEDD}");
  static constexpr int kDriverVersion = 2009040700;

  // The default login comes from the driver's INI file beside the library ([Login] User, Password).
  CEverFocusDevice();

  // ---- IDVRCreateIPCam ----
  // The UPnP search: devices whose manufacturer holds "EverFocus" as written, listed as
  // "EverFocus - <model name>" at the presentation URL's port.
  HRESULT SearchIPCam(int, int* count) override;
  // Command 00070101: 0 with "EverFocus - <name>", 1 for a camera that answers without a model
  // name (or with "401" in its reply), E_FAIL without a 200 reply.
  HRESULT CheckIPCamModel(char* address, int port, char* user, char* password, char* model) override;

  // ---- IQVNetDevSrcCtrl ----
  // "(Stream n)" in the model text selects the camera's stream n.
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  // The base's, then the session is ended on the camera (by the base's farewell deadline: a silent
  // camera, or one gone from the network, does not hold the host).
  void Disconnect() override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;

  // ---- primary operations ----
  int BeforeVideoStreaming(SOCKET& video) override;
  int StreamingVideoData(SOCKET& video) override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  // S_OK when the camera answered 200, E_ACCESSDENIED for 401, else E_FAIL.
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override { return netdev::WriteSupportedCaps(caps, 1, 1, 1); }
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- IQVNetDevPTZCtrl ----
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void DeinitPTZCtrl() override { m_ptz.Stop(); }
  // The start/stop argument is not used: a move lasts while the host repeats it.
  void PanLeft(bool) override { PostPtz(everfocus::kPanLeft); }
  void PanRight(bool) override { PostPtz(everfocus::kPanRight); }
  void TiltUp(bool) override { PostPtz(everfocus::kTiltUp); }
  void TiltDown(bool) override { PostPtz(everfocus::kTiltDown); }
  void ZoomIn(bool) override { PostPtz(everfocus::kZoomIn); }
  void ZoomOut(bool) override { PostPtz(everfocus::kZoomOut); }
  void FocusNear(bool) override { PostPtz(everfocus::kFocusNear); }
  void FocusFar(bool) override { PostPtz(everfocus::kFocusFar); }
  void IrisOpen(bool) override { PostPtz(everfocus::kIrisOpen); }
  void IrisClose(bool) override { PostPtz(everfocus::kIrisClose); }
  void SetPreset(int n) override { PostPtz(everfocus::kSetPreset, n + 1); }
  void GotoPreset(int n) override { PostPtz(everfocus::kGotoPreset, n + 1); }
  void SetPanSpeed(int speed) override { m_panSpeed = everfocus::ClampPtzSpeed(speed); }
  void SetTiltSpeed(int speed) override { m_tiltSpeed = everfocus::ClampPtzSpeed(speed); }

  // ---- IQVNetDevDioCtrl ----
  // Not connected: the driver's own Connect with the login first; connected (streaming, say): the
  // relay configuration is read with the login given, and the stream is left alone.
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  void DeinitDioCtrl() override {}
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  // The camera's input is never read: E_NOTIMPL.
  HRESULT GetDiStatus(int, int*) override { return E_NOTIMPL; }
  HRESULT GetDoStatus(int port, int* state) override;
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override { return 1; }
  HRESULT SetAlarmInterval(ULONG interval) override;

  // ---- object lifetime ----
  void StopObjectThreads() override;
  void RequestObjectStop() override;

  int StreamNumber() const { return m_streamNumber; }
  std::string SessionIdText();
  int PanSpeed() const { return m_panSpeed; }
  int TiltSpeed() const { return m_tiltSpeed; }

 private:
  explicit CEverFocusDevice(const netdev::DefaultLogin& login);
  using Login = netdev::HttpLogin;
  Login DeviceLogin();
  // CheckIPCamModel's exchange without touching the object: *answered tells whether any reply
  // came. The PTZ set-up identifies through it, so a Connect in flight keeps what it learnt.
  HRESULT Identify(char* address, int port, char* user, char* password, char* model, bool* answered);
  // One command on a connection of its own: the HTTP status (0 when none came), the reply text.
  int Command(const Login& to, const std::string& request, size_t replySize, int waitMs, std::string* reply);
  void PostPtz(unsigned message, int value = 0);
  // The worker's request of a message: the stop of the pending move first when it differs.
  int BuildPtz(unsigned message, int stop, std::string* out, int parameter);
  int ReadFrames(int video);

  platform::CritSec m_csRequest;  // the request text, the session id, the relay login
  std::string m_requestText;
  stream_readers::CFrameBuffer m_frame;
  std::atomic<int> m_streamNumber{1};
  std::array<everfocus::StreamEntry, 4> m_streams{};
  std::atomic<int64_t> m_lastImageQuery{0};  // steady seconds of the last image query
  std::string m_sessionId;
  std::atomic<int> m_panSpeed{10}, m_tiltSpeed{10};
  std::atomic<int> m_contactType{0};  // 0 normally open, 1 normally closed
  bool m_hasDioLogin = false;
  Login m_dioLogin;
  char m_ptzModel[128] = {};
  generic::CgiPtzWorker m_ptz;
};

using CEverFocusDriver = netdev::CDriverModule<CEverFocusDevice>;
