// CApexxDevice: Apexx cameras. An RTSP session carried over HTTP on the web port: "/Stream/Control"
// gives the session number and the codecs, a GET connection carries the video (and one the audio,
// which is read and dropped), and PLAY and TEARDOWN travel in POST bodies. The video connection's
// frames (24-byte headers; MJPEG, or MPEG-4 with the stream's configuration put before each key
// frame) are read on the base's video thread. Cameras are found by a multicast "ping_request".
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/driver_ini.h"
#include "common/driver_module.h"
#include "devbase/net_device.h"
#include "stream_readers/frame_buffer.h"

class CApexxDevice : public netdev::CDriverDevice {
 public:
  static constexpr const char* kBrandNames[] = {"Apexx"};
  static constexpr const char* kDriverName = "Apexx";
  // The id the iCanTek driver also has: host records may be keyed by it.
  static constexpr GUID kDriverId = platform::Guid("{BF3CAEE6-36B5-4366-9431-198C17647272}");
  static constexpr int kDriverVersion = 2009040700;

  // The default login comes from the driver's INI file beside the library ([Login] User, Password).
  CApexxDevice();

  // ---- IDVRCreateIPCam ----
  // Three seconds of multicast discovery; the devices are added to those of earlier searches.
  HRESULT SearchIPCam(int option, int* count) override;
  // The camera's start page: 0 with the model text of a known page (else the text is left), E_FAIL
  // when neither page answers 200.
  HRESULT CheckIPCamModel(char* address, int port, char* user, char* password, char* model) override;

  // ---- IQVNetDevSrcCtrl ----
  // The base's, then TEARDOWN (by the base's farewell deadline: a silent camera, or one gone from
  // the network, does not hold the host) and every connection of the session closed.
  void Disconnect() override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;

  // ---- primary operations ----
  int BeforeVideoStreaming(SOCKET& video) override;
  int StreamingVideoData(SOCKET& video) override;
  // The audio connection is drained on the base's audio thread, so the camera never stalls on it.
  int StreamingAudioData(SOCKET& audio) override;
  HRESULT GetVideoProcRangeImpl(LONG, LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetVideoProcAmpImpl(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT SetVideoProcAmpImpl(LONG, LONG) override { return E_NOTIMPL; }
  HRESULT AfterConnect() override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override { return netdev::GetSupportedCapsAudioPtz(caps); }
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  int Session() const { return m_session; }

 private:
  // The control request under the device lock: the session and the codecs into the records; true
  // when the camera answered that it serves no more clients.
  bool ReadSession(_tagVideoParams* video, _tagAudioParams* audio);
  explicit CApexxDevice(const netdev::DefaultLogin& login);
  // Connects conn to the device's HTTP port (the connect ending by `by` too) and sends text; false
  // on failure (conn closed).
  bool Open(CSockHelper& conn, const std::string& text, int rcvBuf = 0,
            const platform::Deadline& by = platform::Deadline::Never());
  // Up to size bytes within waitMs; with headOnly the read ends once the reply head is whole.
  static std::string Read(CSockHelper& conn, size_t size, uint32_t waitMs, bool headOnly);
  int ReadFrames(int video);

  platform::CritSec m_csDevice;  // the session's requests (control, PLAY, TEARDOWN)
  std::string m_request;         // the POST with PLAY
  stream_readers::CFrameBuffer m_frame;
  std::vector<uint8_t> m_prefix;  // the MPEG-4 stream's configuration, put before key frames
  // What came after the video reply's header in the reads that looked for it: the stream's first
  // bytes when the camera sent frames at once (a session that plays already).
  std::string m_videoLead;
  CSockHelper m_control;
  CSockHelper m_video;
  // The audio connection: replaced by AfterConnect while the audio thread may be draining it.
  std::mutex m_audioLock;
  CSockHelper m_audio;
  std::atomic<int> m_session{0};
  int m_cseq = 0;
};

using CApexxDriver = netdev::CDriverModule<CApexxDevice>;
