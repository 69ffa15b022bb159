// CPanasonicDevice: the device class of panasonic_cam_v3. Framework B's INI-driven class plus what
// these cameras need beyond it: the search through the maker's lookup library, the camera's own
// MJPEG multipart stream over HTTP (audio on a second connection) as the other stream mode, the
// camera's PTZ paths and fixed PTZ record, stream profiles filtered by picture ratio, and
// talk-back.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/msg_window.h"
#include "common/talk_switch.h"
#include "framework_b/generic_device.h"
#include "panasonic_audio_out.h"
#include "panasonic_protocol.h"
#include "platform/sync.h"
#include "pslookup/pslookup.h"

class CPanasonicDevice;

// What the search hands the lookup library: each camera it reports is added to the device's list.
class CPanasonicSearchListener : public IPSLookupListener {
 public:
  explicit CPanasonicSearchListener(CPanasonicDevice* owner) : m_owner(owner) {}
  void OnDeviceFound(const char* mac, const char* address, const char* netmask, int httpPort, const char* model,
                     int flags) override;
  void OnSearchState(int state) override;
  ~CPanasonicSearchListener() override = default;

 private:
  CPanasonicDevice* m_owner;
};

class CPanasonicDevice : public fwb::CGenericCamDevice, public IQVNetDevAudioOut {
 public:
  // The brand of the searched-device texts.
  static constexpr const char* kSearchBrand = "Panasonic";
  // How long a search lets the lookup library report.
  static constexpr uint32_t kSearchWaitMs = 10000;
  static constexpr uint32_t kKeepAliveMs = 15000;
  // Every read of a stream waits this long for the camera, and every part (header and body) must
  // arrive whole within it too, so a camera that trickles ends the stream as a silent one does.
  static constexpr uint32_t kStreamReadMs = 7000;

  // The build this driver carries (pinned by the table test of the builds).
  static constexpr BuildOptions kBuild = builds::kFrameworkB2015;

  CPanasonicDevice();
  ~CPanasonicDevice() override;

  DECLARE_IUNKNOWN
  // IQVNetDevAudioOut and IQVNetDevStreamProfile here, every other id the generic class's.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- primary ----
  int BeforeVideoStreaming(SOCKET& video) override;
  int StreamingVideoData(SOCKET& video) override;
  HRESULT AfterConnect() override;
  int BeforeAudioStreaming(SOCKET& audio) override;
  int StreamingAudioData(SOCKET& audio) override;
  HRESULT GetPTZCapabilities(_tagPTZINFO* info) override;
  int BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) override;

  // ---- IDVRCreateIPCam: the lookup library's search, 10 s ----
  HRESULT SearchIPCam(int option, int* count) override;

  // ---- IQVNetDevSrcCtrl ----
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  // The stop requests on the MJPEG video connection while the video thread streams on it, then the
  // base's Disconnect of the stream mode.
  void Disconnect() override;
  HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) override;

  // ---- IQVNetDevStreamProfile ----
  HRESULT LoadProfiles() override;

  // ---- IQVNetDevAudioOut ----
  HRESULT EnableAudioOut(BOOL on) override;
  HRESULT SendAudioOut(LONG length, char* data) override;
  HRESULT GetAudioOutFormat(AM_MEDIA_TYPE** out) override;

  // Release: the base's threads and exchanges, the CGI requests and any talk-back exchange in
  // flight.
  void RequestObjectStop() override;

  // ---- seams and state for tests ----
  void SetSearchWait(std::function<void(uint32_t ms)> wait) { m_searchWait = std::move(wait); }
  void SetKeepAliveClock(std::function<uint32_t()> clock) { m_clock = std::move(clock); }
  // The lookup library; by default pslookup.so in this library's own folder.
  void SetLookupLibraryPath(std::string path) { m_lookupPath = std::move(path); }
  panasonic::CameraValues Values() const;
  int Width() const { return m_nWidth; }
  int Height() const { return m_nHeight; }
  std::string VideoRequest() const;
  std::string AudioRequest() const;
  bool HasAudioOutSender();

  void AddFoundCamera(const char* address, int port, const char* model);

 private:
  // The getuid or getinfo reply applied to the camera values; false when no reply came.
  bool RequestCameraInfo(const char* path);
  // Reads parts until terminated or the stream fails; deliver handles each part.
  int ReadStream(SOCKET s, size_t initialBuffer, bool video);
  // Takes the sender out under the talk-back lock, then stops and destroys it.
  void SwitchAudioOutOff();

  platform::CritSec m_csDevice;  // AfterConnect, a talk-back switch-on
  // The video connection while StreamingVideoData reads it; the stop requests are sent only then.
  std::mutex m_videoSockLock;
  SOCKET m_videoSocket = INVALID_SOCKET;
  mutable std::mutex m_valuesLock;  // written by host threads, read by the stream threads
  panasonic::CameraValues m_values;
  std::atomic<int> m_nAudioEncoding{0};
  // The codec of the audio frames, chosen by AfterConnect (a reconnect runs it on the video thread).
  std::atomic<CODEC_TYPE> m_audioCodec{CODEC_AUDIO_G726};
  // Written by AfterConnect, read by both stream threads.
  std::atomic<int> m_nWidth{640};
  std::atomic<int> m_nHeight{480};
  std::string m_videoRequest;  // under m_valuesLock
  std::string m_audioRequest;
  std::unique_ptr<uint8_t[]> m_videoBuffer;
  size_t m_videoBufferSize = 0;
  std::unique_ptr<uint8_t[]> m_audioBuffer;
  size_t m_audioBufferSize = 0;
  AM_MEDIA_TYPE m_talkFormat{};
  WAVEFORMATEX m_talkWave{};
  // The sender is used and replaced only under this lock.
  // A switch-on's requests run without m_talkLock and m_csDevice's hold on a switch-off, so a
  // switch-off on another thread returns at once.
  netdev::CTalkSwitch m_talkSwitch;
  std::mutex m_talkLock;
  // The talk-back sender's connections: shut down by release only (talk-back outlives a Disconnect
  // of the stream).
  platform::SocketSet m_talkSockets;
  IAudioOutSender* m_sender = nullptr;
  std::unique_ptr<netdev::CMsgWindow> m_talkWarning;
  panasonic::PtzSpeeds m_ptzSpeeds;
  std::function<void(uint32_t)> m_searchWait;
  std::function<uint32_t()> m_clock;
  std::string m_lookupPath;
};
