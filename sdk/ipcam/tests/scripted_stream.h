// A stream strategy the camera-thread tests drive: the probe makes every camera an HTTP-stream
// camera (or asks a real peer, as the family probes do), the open succeeds or gives a set code,
// and the readers hand out the frames the test queued, honouring the reader flags a pause sets.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "cam_record.h"
#include "ipcam_sdk.h"
#include "library_state.h"
#include "platform/sync.h"

namespace ipcam_test {

struct QueuedFrame {
  uint32_t kind;
  std::vector<uint8_t> data;
};

class ScriptedStream {
 public:
  static ScriptedStream& Get();
  // Installs the strategy (and takes it out again) for the cameras created afterwards; the queues,
  // settings and counters start afresh.
  void Install();
  void Uninstall();
  // The installed table, for tests that take a step out.
  CamProtocolOps& Ops() { return m_ops; }

  // Frames the video (or audio) reader hands out, in order, one per read.
  void QueueVideo(uint32_t kind, std::vector<uint8_t> data);
  void QueueAudio(std::vector<uint8_t> data);
  // The stream information the video reader sends first and after each pause.
  void SetStreamInfo(const _tagCamStreamInfo& info);

  // The family probe asks the camera's address for GetMyself.cgi instead of succeeding.
  std::atomic<bool> probeOverHttp{false};
  std::atomic<int> openResult{0};
  std::atomic<int> readResult{0};  // what a video read gives (0: frames)
  std::atomic<int> userQueryResult{0};
  std::atomic<int> opens{0}, videoReads{0}, audioOpens{0}, audioReads{0}, teardowns{0};

 private:
  static int Probe(CCamRecord* c);
  static int Open(CCamRecord* c, int which);
  static int ReadVideo(CCamRecord* c);
  static int ReadAudio(CCamRecord* c);
  static int UserQuery(CCamRecord* c);
  static void CloseStreams(CCamRecord* c);
  bool Next(std::deque<QueuedFrame>& queue, CCamRecord* c, QueuedFrame* out);

  std::mutex m_lock;
  std::condition_variable m_cv;
  std::deque<QueuedFrame> m_video, m_audio;
  _tagCamStreamInfo m_info{41, 4, 640, 480, 25.0, 0, 1, 8000, 16, 100};
  CamProtocolOps m_ops;
};

// What the frame callback saw: each frame as delivered (scrambled) and after Dorn_Cam_GetMPEG4Frame.
struct SeenFrame {
  void* context;
  int cameraId;
  uint32_t kind;
  std::vector<uint8_t> raw, plain;
  _tagCamStreamBlock info;
  std::string thread;  // name of the thread that called back
};

class FrameLog {
 public:
  static FrameLog& Get();
  static int Callback(void* context, int cameraId, _tagCamFrame* frame, _tagCamStreamBlock info);
  // Waits up to 10 s until count frames were seen; the frames seen so far.
  std::vector<SeenFrame> WaitFor(size_t count);
  std::vector<SeenFrame> Frames();
  void Clear();

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<SeenFrame> m_frames;
};

// A watchdog clock the test steps: each Step advances one second and lets one cycle run.
class ManualClock final : public IWatchdogClock {
 public:
  explicit ManualClock(uint32_t start) : m_now(start) {}
  uint32_t NowSeconds() override;
  bool Sleep(uint32_t ms, platform::Event& stop) override;
  // Waits until the watchdog slept once (its first cycle is done); false after 10 s.
  bool WaitForSleeper();
  // One second on; returns once the cycle at the new time has run.
  void Step();

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  uint32_t m_now;
  uint64_t m_sleeps = 0;  // times the watchdog went to sleep
  uint64_t m_wakes = 0;
};

}  // namespace ipcam_test
