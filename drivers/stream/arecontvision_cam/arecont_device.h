// CArecontVisionDevice: Arecont Vision megapixel cameras. The driver asks the camera's HTTP server
// for an MJPEG or H.264 server-push stream and reads its boundary-delimited parts on the base's
// video thread; the model comes from "/get?model" and one register, cameras are found by a UDP
// broadcast to port 69, brightness and saturation are CGI values, and the one aux input and
// output are polled into the host's settings file. No PTZ, no RTSP.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/driver_ini.h"
#include "common/driver_module.h"
#include "devbase/net_device.h"
#include "common/dio_poller.h"
#include "stream_readers/multipart_frame.h"
#include "stream_readers/stream_input.h"

class CArecontVisionDevice : public netdev::CDriverDevice {
 public:
  static constexpr const char* kBrandNames[] = {"Arecont Vision"};
  static constexpr const char* kDriverName = "ArecontVision";
  static constexpr GUID kDriverId = platform::Guid("{581B69EE-040B-46CC-B8EF-36DF209A2ED3}");
  static constexpr int kDriverVersion = 2009040700;
  // The wait of a search given none (a receive must not wait without limit).
  static constexpr int kDefaultSearchWaitMs = 3000;

  // The default login comes from the driver's INI file beside the library ([Login] User, Password).
  CArecontVisionDevice();
  explicit CArecontVisionDevice(const netdev::DefaultLogin& login);

  // ---- IDVRCreateIPCam ----
  // One broadcast of the probe; every reply that counts is listed at its sender, port 80, with the
  // model its identification gives (empty when it gives none). waitMs 0 or less: 3000.
  HRESULT SearchIPCam(int waitMs, int* count) override;
  // "/get?model" and register 3:66: S_OK with the model text (64 bytes), E_FAIL without a 200
  // reply holding a "model=" token.
  HRESULT CheckIPCamModel(char* address, int port, char* user, char* password, char* model) override;
  HRESULT GetIPCamModelFromSearchEx(int index, char* model, char* address, int* port, char* extra) override;

  // ---- IQVNetDevSrcCtrl ----
  // The model text selects codec, half resolution and frame rate (the half flag and codec start
  // from full and H.264 at every call).
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  // Starts the I/O polling with the stream's address and login, then the base's threads.
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  // Stops and joins the I/O polling, then the base's Disconnect.
  void Disconnect() override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;

  // ---- primary operations ----
  int BeforeVideoStreaming(SOCKET& video) override;
  int StreamingVideoData(SOCKET& video) override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override { return netdev::WriteSupportedCaps(caps, 1, 0, 1); }
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- IQVNetDevDioCtrl ----
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int port, int* state) override;
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override { return 0; }
  HRESULT SetAlarmInterval(ULONG) override { return E_NOTIMPL; }

  // ---- object lifetime ----
  void StopObjectThreads() override;

  // Read by the tests.
  std::string StreamRequestText() const;
  netdev::CDioPoller& DioPoller() { return m_dio; }

 private:
  // The value of register page:reg read after "Reg[page:reg]="; nullopt when there is none.
  std::optional<int> ReadCameraRegister(const char* address, int port, int page, int reg, int waitMs,
                                        platform::SocketSet* sockets);
  // CheckIPCamModel with each request's wait and the set its connections join.
  HRESULT Identify(const char* address, int port, const char* user, const char* password, char* model, int waitMs,
                   platform::SocketSet* sockets);
  // "GET /get?<key> HTTP/1.1" through the I/O poller's login: the word after "<key>=".
  HRESULT ReadAux(const char* key, int* state);

  // The video thread's: the opening's reader (it may hold the first part bytes) and the part
  // reader, whose carried-over bytes outlive a connection.
  std::unique_ptr<stream_readers::CStreamInput> m_input;
  stream_readers::CMultipartFrameReader m_reader{stream_readers::kArecontMultipart};
  mutable std::mutex m_requestLock;  // the request text: built by a Connect, read by the video thread
  std::string m_request;
  std::atomic<int> m_h264Quality{20}, m_mjpegQuality{15};
  int m_fps = 0;
  bool m_half = false;
  // The I/O state thread and the address and login of its requests.
  netdev::CDioPoller m_dio;
};

using CArecontVisionDriver = netdev::CDriverModule<CArecontVisionDevice>;
