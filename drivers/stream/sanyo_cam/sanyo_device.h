// CSanyoDevice: SANYO cameras and video servers. Every CGI request carries the session cookie of
// the camera's language page; the model comes from the settings page's HTML; a UDP broadcast of
// 512-byte datagrams finds cameras. HD models stream H.264 through the host's RTSP client (paths
// from the network page, frames through DeliverData, a new URL after four failures in a row);
// JPEG pictures come one per connection on the base's video thread. PTZ are opecmd requests on
// the CGI PTZ worker with its stop thread; the I/O states are polled on demand.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "common/driver_ini.h"
#include "framework_a/cgi_ptz.h"
#include "rtsp_skeleton/rtsp_device.h"
#include "sanyo_pages.h"
#include "stream_readers/frame_buffer.h"

namespace sanyo {

class CSanyoDevice : public rtsp_cgi::CRtspDevice<IRTSPClient> {
 public:
  // The skeleton's configuration: what this driver takes other than its defaults.
  static constexpr rtsp_cgi::RtspSkeletonConfig kConfig{.callbacks = rtsp_cgi::ClientCallbacks::kDeliverData};

  static constexpr const char* kBrandNames[] = {"SANYO"};
  static constexpr const char* kDriverName = "SANYO";
  static constexpr GUID kDriverId = platform::Guid("{41CF3A5C-A173-451D-8A21-5EEF89B8C256}");
  static constexpr int kDriverVersion = 2009040700;

  // The default login and the fallback login of the identification come from the driver's INI
  // file beside the library ([Login] and [FallbackLogin], User and Password).
  CSanyoDevice();
  explicit CSanyoDevice(const std::string& iniPath);

  // ---- IDVRCreateIPCam ----
  // The broadcast discovery: replies of exactly 512 bytes that read whole, listed as
  // "SANYO - <model>" at the sender's address and the HTTP port they name. Always S_OK.
  HRESULT SearchIPCam(int, int* count) override;
  // S_OK with "SANYO - <model>", E_FAIL when the camera is not recognised.
  HRESULT CheckIPCamModel(char* address, int port, char* user, char* password, char* model) override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override {
    return netdev::WriteSupportedCaps(caps, 0, 0, 0);
  }

  // ---- IQVNetDevSrcCtrl ----
  // A fresh cookie, the model class and stream index from the model text, then the base's Connect.
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;

  // ---- primary operations ----
  int BeforeVideoStreaming(SOCKET& video) override;
  int StreamingVideoData(SOCKET& video) override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;
  HRESULT AfterConnect() override;

  // ---- IQVNetDevPTZCtrl ----
  // E_FAIL when the camera is not identified with the login given.
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                      _tagPTZINFO* info) override;
  void DeinitPTZCtrl() override { m_ptz.Stop(); }
  // The start/stop argument is not looked at: the stop thread ends a move 350 ms after the last.
  void PanLeft(bool) override { Post(0, 4); }
  void PanRight(bool) override { Post(0, 5); }
  void TiltUp(bool) override { Post(0, 2); }
  void TiltDown(bool) override { Post(0, 7); }
  void ZoomIn(bool) override { Post(0, 9); }
  void ZoomOut(bool) override { Post(0, 10); }
  void SetPreset(int preset) override { Post(5, preset + 1); }
  void GotoPreset(int preset) override { Post(6, preset + 1); }
  void IrisOpen(bool) override { Post(1, 0); }
  void IrisClose(bool) override { Post(1, 1); }
  void FocusFar(bool) override { Post(2, 2); }
  void FocusNear(bool) override { Post(2, 0); }
  void FocusAutoOn() override { Post(2, 3); }
  void FocusAutoOff() override {}
  void AutopanStart() override { Post(3, 2); }
  void AutopanStop() override { Post(3, 0); }
  void Reset() override { Post(4, 0); }
  // 0 to 7 are kept, any other speed stores 3.
  void SetPanSpeed(int speed) override { m_panSpeed = speed >= 0 && speed <= 7 ? speed : 3; }
  void SetTiltSpeed(int speed) override { m_tiltSpeed = speed >= 0 && speed <= 7 ? speed : 3; }

  // ---- IQVNetDevDioCtrl ----
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  void DeinitDioCtrl() override {}
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  // The camera is polled first; a failed poll answers the stored state. Inputs 0 to 7, outputs
  // 0 and 1; another index E_INVALIDARG.
  HRESULT GetDiStatus(int port, int* state) override { return StoredIoState(true, port, state); }
  HRESULT GetDoStatus(int port, int* state) override { return StoredIoState(false, port, state); }
  // The camera's outputs cannot be set through this driver.
  HRESULT SetDoStatus(int, int) override { return E_NOTIMPL; }
  ULONG GetAlarmMode() override { return 1; }
  // The duration code of all eight alarm inputs: 11 below one second, else 0. Result 0.
  HRESULT SetAlarmInterval(ULONG interval) override;

  // ---- object lifetime ----
  void StopObjectThreads() override;
  void RequestObjectStop() override;

  // Read by the tests.
  std::string Cookie();
  int ModelClass() const { return m_modelClass; }
  int StreamIndex() const { return m_streamIndex; }
  int StreamCount() const { return m_streamCount; }
  int PanSpeed() const { return m_panSpeed; }
  int TiltSpeed() const { return m_tiltSpeed; }
  std::string RtspUrl();

 protected:
  void BuildStreamUrl(char* url, size_t size) override;
  // Codes 96 and 82 reopen the stream (a new URL at the fourth in a row); others reach the host.
  void OnRtspStatus(int code) override;

 private:
  CSanyoDevice(const netdev::DefaultLogin& login, const netdev::DefaultLogin& fallback);
  struct Login {
    std::string address;
    int port = 80;
    std::string user, password;
  };
  // A camera request on a connection of its own with Basic authorization; with the cookie, its
  // "Connection: Keep-Alive" and "Cookie:" lines.
  rtsp_cgi::CgiAnswer Request(const Login& to, const std::string& line, bool cookie, size_t replySize,
                              int waitMs);
  // The language page's cookie with this login: false without a connection or a 200 answer.
  bool FetchCookie(const Login& to);
  // Identification with the login, then once with the fallback login after a 401.
  std::optional<Identity> Identify(const Login& to);
  Login StreamLogin();
  Login ControlLogin();
  void SetControl(char* address, int port, char* user, char* password);
  // The picture reader of one connection.
  int ReadLivePicture(int video);
  int PollIoState();
  HRESULT StoredIoState(bool input, int port, int* state);
  void Post(int type, int value);
  int BuildPtz(unsigned action, int stop, std::string* out, int parameter);

  const netdev::DefaultLogin m_fallback;
  std::mutex m_textLock;  // the cookie, the control login, the stream names and URL
  std::string m_cookie;
  // Set while a Connect goes on after its cookie request failed: the identification inside it asks
  // no second one.
  std::atomic<bool> m_cookieRefusedInConnect{false};
  Login m_control;
  StreamNames m_names;
  std::string m_rtspUrl;
  std::atomic<int> m_udp{0};
  std::atomic<int> m_modelClass{0};
  std::atomic<int> m_streamIndex{0};
  std::atomic<int> m_streamCount{0};
  stream_readers::CFrameBuffer m_picture;
  std::mutex m_reopenLock;  // the failure count and the codec switch of the reopen
  int m_rtspFailures = 0;
  std::mutex m_ioLock;
  IoState m_io;
  std::atomic<int> m_panSpeed{5}, m_tiltSpeed{5};
  char m_ptzModel[128] = {};
  generic::CgiPtzWorker m_ptz;
};

}  // namespace sanyo
