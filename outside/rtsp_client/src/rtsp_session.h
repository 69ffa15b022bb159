// One RTSP stream over libavformat's RTSP demuxer with a delivery thread of its own: the engine
// behind all three client generations (their contract is in rtsp_client/rtsp_client.h).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "rtsp_client/rtsp_client.h"

struct AVPacket;
struct AVRational;

namespace rtsp_client {

struct Picture;

struct VideoInfo {
  CODEC_TYPE codec = CODEC_UNKNOWN;
  int fps = 30;
  int width = 0;
  int height = 0;
  const std::vector<uint8_t>* extra = nullptr;  // kept by the session, see RtspSession::Info
  bool annexB = false;
};

struct AudioInfo {
  CODEC_TYPE codec = CODEC_UNKNOWN;
  int channels = 1;
  int bits = 8;
  int rate = 8000;
  const std::vector<uint8_t>* extra = nullptr;
};

// What the open connection carries; `open` is false while none is open.
struct StreamInfo {
  bool open = false;
  bool hasVideo = false;
  bool hasAudio = false;
  VideoInfo video;
  AudioInfo audio;
};

class RtspSession {
 public:
  RtspSession();
  // Stops the stream. Never called on the session's own thread.
  ~RtspSession();
  RtspSession(const RtspSession&) = delete;
  RtspSession& operator=(const RtspSession&) = delete;

  // 0 or minus a NETDEV_STATUS code. Blocks until the stream is described and set up.
  int Open(void* ctx, int cameraId, int httpPort, const char* url, const char* user,
           const char* password, int transport);
  // The URL of a transport (0 to 2; -1 the transport of the last Open); 0, or -80 when the URL
  // is malformed or the transport unknown.
  int SetUrl(const char* url, int transport);
  void Stop();
  int Start(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status);
  void SetExtDataCallback(PFN_EXT_DATA_CALLBACK ext);
  void SetupAudio(bool enable);
  // A copy of the current stream description. Its extra-data pointers stay valid until the
  // session is destroyed; the session keeps its last eight different configurations.
  StreamInfo Info() const;
  // True on the session's delivery thread (inside its callbacks).
  bool OnOwnThread() const { return m_workerId.load() == std::this_thread::get_id(); }

 private:
  struct Input;
  struct Config {
    void* ctx = nullptr;
    int cameraId = 0;
    int httpPort = 0;
    std::string urls[3];
    int transport = RTSP_TRANSPORT_TCP;
    std::string user;
    std::string password;
    bool audio = false;
  };

  int OpenHere(void* ctx, int cameraId, int httpPort, const char* url, const char* user,
               const char* password, int transport, bool started, uint64_t abortGen);
  // abortGen: the Stop count the Open began at; a later Stop aborts it.
  std::unique_ptr<Input> Connect(const Config& config, int& code, uint64_t abortGen);
  bool FormatKnown(const Input& input) const;
  void UpdateVideoFormat(Input& input);
  bool Learn(Input& input, int64_t openDeadline, int& code);
  void LearnFrom(Input& input, const Picture& picture);
  void OnPicture(Input& input, const Picture& picture);
  void Publish(Input& input);
  void RetireInput();
  const std::vector<uint8_t>* Keep(std::vector<uint8_t> bytes);  // under m_data
  void NoteFailure(int code, bool report, uint64_t urlGen);
  void JoinWorker();  // under m_ctl, never on the own thread
  void SpawnWorker();
  void Run();
  void Recover();
  void ReadOne(AVPacket* pkt);
  // Reports the stream lost (code) and drops its connection; the session opens it again.
  void Lose(Input& input, int code, const std::string& why);
  void AddVideo(Input& input, AVPacket* pkt);
  void DeliverAudio(Input& input, AVPacket* pkt);
  void Deliver(Input& input, CODEC_TYPE codec, ULONG kind, std::span<const uint8_t> bytes, int64_t pts,
               AVRational timeBase);
  void Report(int code);
  bool StopRequested() const { return m_hostStop.load() || m_selfStop.load(); }
  bool AbortRequested(uint64_t gen) const { return StopRequested() || m_abortGen.load() != gen; }
  bool CurrentUrlEmpty() const;  // under m_data
  int64_t Elapsed100ns() const;

  // Serialises Open, Start, Stop from threads other than the session's own; the delivery thread
  // never takes it, so it may be held while joining that thread.
  std::mutex m_ctl;
  // Guards the members below it; never held across I/O or a callback.
  mutable std::mutex m_data;
  std::condition_variable m_wake;  // with m_data: the pause before a reconnection
  Config m_config;
  uint64_t m_urlGen = 0;  // counts URL changes
  PFN_DATA_CALLBACK m_onData = nullptr;
  PFN_STATUS_CALLBACK m_onStatus = nullptr;
  PFN_EXT_DATA_CALLBACK m_onExtData = nullptr;
  bool m_started = false;
  StreamInfo m_info;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> m_kept;
  int m_pendingStatus = 0;  // failure still to report
  uint64_t m_failGen = 0;   // m_urlGen when the stream last failed
  bool m_authRefused = false;
  unsigned m_failures = 0;
  int m_lastFailure = 0;    // the code of the last failure, until a stream opens
  bool m_epochSet = false;
  std::chrono::steady_clock::time_point m_epoch;

  // Owned by the delivery thread while it runs, otherwise by the control calls under m_ctl.
  std::unique_ptr<Input> m_input;
  std::vector<std::unique_ptr<Input>> m_retired;  // replaced from inside a callback, freed after it
  std::vector<uint8_t> m_convert;  // A-law to mu-law, or configuration + key frame; delivery thread only

  std::thread m_worker;
  std::atomic<std::thread::id> m_workerId{};
  std::atomic<bool> m_hostStop{false};  // Stop or Open from another thread: the thread must end
  std::atomic<bool> m_selfStop{false};  // Stop from inside a callback
  std::atomic<uint64_t> m_abortGen{0};  // Stop aborts an Open in progress on another thread
};

}  // namespace rtsp_client
