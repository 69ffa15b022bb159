/*
 * Replaces the library's camera protocol with scripted functions and records what reaches the
 * frame callback. Install hands over a table of static functions that find their shared state
 * through Get; frames queued by a test leave through the read functions and DeliverFrameRecord,
 * and FrameLog::Callback stores copies for the test to wait on. ManualClock lets a test drive the
 * watchdog second by second. Each class guards its state with its own mutex, since tests and
 * library threads use it at the same time.
 */
#include "scripted_stream.h"

#include <pthread.h>

#include <chrono>
#include <cstring>

#include "cam_http_client.h"
#include "cam_manager.h"
#include "frame_forwarder.h"

namespace ipcam_test {

ScriptedStream& ScriptedStream::Get() {
  // Never deleted, so a library thread that still runs at process exit does not meet a destroyed
  // object.
  static ScriptedStream* s = new ScriptedStream;
  return *s;
}

void ScriptedStream::Install() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_video.clear();
    m_audio.clear();
    m_info = _tagCamStreamInfo{41, 4, 640, 480, 25.0, 0, 1, 8000, 16, 100};
  }
  probeOverHttp = false;
  openResult = readResult = userQueryResult = 0;
  opens = videoReads = audioOpens = audioReads = teardowns = 0;
  // Starts from an empty table, so no entry of an earlier install survives. The table is refilled
  // without the lock and handed over last; call Install before any camera runs.
  m_ops = CamProtocolOps{};
  m_ops.probeFamilyB = Probe;
  m_ops.httpStream = {Open, ReadVideo, ReadAudio};
  m_ops.userQuery = UserQuery;
  m_ops.closeStreams = CloseStreams;
  SetCamProtocolOps(&m_ops);
}

void ScriptedStream::Uninstall() { SetCamProtocolOps(nullptr); }

void ScriptedStream::QueueVideo(uint32_t kind, std::vector<uint8_t> data) {
  std::lock_guard<std::mutex> g(m_lock);
  m_video.push_back({kind, std::move(data)});
  m_cv.notify_all();
}

void ScriptedStream::QueueAudio(std::vector<uint8_t> data) {
  std::lock_guard<std::mutex> g(m_lock);
  m_audio.push_back({kFrameAudio, std::move(data)});
  m_cv.notify_all();
}

void ScriptedStream::SetStreamInfo(const _tagCamStreamInfo& info) {
  std::lock_guard<std::mutex> g(m_lock);
  m_info = info;
}

int ScriptedStream::Probe(CCamRecord* c) {
  if (Get().probeOverHttp) {
    // As the family probe does: a camera that cannot be reached is "not connected".
    CCamHttpClient client;
    client.SetHost(c->m_szHostIp, c->m_nHttpPort);
    const int r = client.HttpGet("GetMyself.cgi");
    if (r == kCamConnectFailed) return kCamNoResponse;
    if (r < 0) return r;
  }
  c->m_nCameraType = 4;
  c->m_nCameraTypeCode = 41;  // known already: no type query
  return 0;
}

int ScriptedStream::Open(CCamRecord* c, int which) {
  ScriptedStream& s = Get();
  // Counts failed attempts too, and openResult applies to video and audio alike.
  ++(which == 0 ? s.opens : s.audioOpens);
  const int r = s.openResult;
  if (r == 0 && which == 0) {
    std::lock_guard<std::mutex> g(s.m_lock);
    // Stored atomically because other threads may read the size meanwhile. Only width and height
    // are set here; the full information goes out as a record from ReadVideo.
    std::atomic_ref<int32_t>(c->m_StreamInfo.width).store(s.m_info.width);
    std::atomic_ref<int32_t>(c->m_StreamInfo.height).store(s.m_info.height);
  }
  return r;
}

// The queue must be m_video or m_audio, the ones m_lock guards. False means no data came, which
// the callers report as a successful read. A frame already queued is still handed out during a
// teardown.
bool ScriptedStream::Next(std::deque<QueuedFrame>& queue, CCamRecord* c, QueuedFrame* out) {
  std::unique_lock<std::mutex> g(m_lock);
  // As a socket read would: wait a little for data, and end at once on a teardown.
  m_cv.wait_for(g, std::chrono::milliseconds(20), [&] { return !queue.empty() || c->m_bTearDown; });
  if (queue.empty()) return false;
  *out = std::move(queue.front());
  queue.pop_front();
  return true;
}

int ScriptedStream::ReadVideo(CCamRecord* c) {
  ScriptedStream& s = Get();
  ++s.videoReads;
  if (s.readResult != 0) return s.readResult;
  // Clearing the flag in the same step as reading it keeps a request that arrives later for the
  // next read. The information record goes out ahead of the frame taken below.
  if (c->m_bInfoDirty.exchange(false)) {
    _tagCamStreamInfo info;
    {
      std::lock_guard<std::mutex> g(s.m_lock);
      info = s.m_info;
    }
    DeliverFrameRecord(c, AllocFrameRecord(kFrameStreamInfo, sizeof info, 0, 0, &info));
  }
  QueuedFrame f;
  if (!s.Next(s.m_video, c, &f)) return 0;
  const bool video = f.kind == kFrameKey || f.kind == kFramePredicted || f.kind == kFrameBidirectional;
  // With P, P, K, P queued, the first two reads drop their frame and return 0, the third delivers
  // K and ends the wait, the fourth delivers P. Kinds other than the three picture kinds pass even
  // during the wait.
  if (video && c->m_bWaitKeyFrame) {
    if (f.kind != kFrameKey) return 0;  // dropped until a key frame
    c->m_bWaitKeyFrame = false;
  }
  if (f.kind == kFrameKey) c->m_bFirstFrame = false;
  DeliverFrameRecord(c, AllocFrameRecord(f.kind, static_cast<uint32_t>(f.data.size()), 1, 0, f.data.data()));
  return 0;
}

// Neither readResult nor the wait for a key frame affects audio.
int ScriptedStream::ReadAudio(CCamRecord* c) {
  ScriptedStream& s = Get();
  ++s.audioReads;
  QueuedFrame f;
  if (!s.Next(s.m_audio, c, &f)) return 0;
  DeliverFrameRecord(c, AllocFrameRecord(f.kind, static_cast<uint32_t>(f.data.size()), 2, 0, f.data.data()));
  return 0;
}

int ScriptedStream::UserQuery(CCamRecord*) { return Get().userQueryResult; }

void ScriptedStream::CloseStreams(CCamRecord*) { ++Get().teardowns; }

FrameLog& FrameLog::Get() {
  static FrameLog* log = new FrameLog;
  return *log;
}

int FrameLog::Callback(void* context, int cameraId, _tagCamFrame* frame, _tagCamStreamBlock info) {
  SeenFrame seen{context, cameraId, frame->kind, {}, {}, info, {}};
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  seen.thread = name;
  // Copied before DOEM_Cam_GetMPEG4Frame, which works on the frame in place; data and length are
  // read afresh afterwards for the plain copy.
  seen.raw.assign(frame->data, frame->data + frame->length);
  DOEM_Cam_GetMPEG4Frame(frame);
  seen.plain.assign(frame->data, frame->data + frame->length);
  FrameLog& log = Get();
  std::lock_guard<std::mutex> g(log.m_lock);
  log.m_frames.push_back(std::move(seen));
  log.m_cv.notify_all();
  return 0;
}

// Returns whatever has arrived after ten seconds, possibly fewer than count, so the caller must
// check the size.
std::vector<SeenFrame> FrameLog::WaitFor(size_t count) {
  std::unique_lock<std::mutex> g(m_lock);
  m_cv.wait_for(g, std::chrono::seconds(10), [&] { return m_frames.size() >= count; });
  return m_frames;
}

void FrameLog::Clear() {
  std::lock_guard<std::mutex> g(m_lock);
  m_frames.clear();
}

std::vector<SeenFrame> FrameLog::Frames() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_frames;
}

uint32_t ManualClock::NowSeconds() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_now;
}

// Ignores the requested duration: only Step or the stop event ends the sleep. The sleep is counted
// and m_wakes noted under one lock, so a Step cannot slip in between and be missed.
bool ManualClock::Sleep(uint32_t, platform::Event& stop) {
  std::unique_lock<std::mutex> g(m_lock);
  ++m_sleeps;
  m_cv.notify_all();
  const uint64_t wakes = m_wakes;
  // The stop event is polled: the library sets it without telling this clock.
  while (m_wakes == wakes && !stop.IsSet()) m_cv.wait_for(g, std::chrono::milliseconds(10));
  return stop.IsSet();
}

bool ManualClock::WaitForSleeper() {
  std::unique_lock<std::mutex> g(m_lock);
  // The count never goes down, so this holds from the first sleep on.
  return m_cv.wait_for(g, std::chrono::seconds(10), [&] { return m_sleeps > 0; });
}

// Moves time on by one second and waits for the next sleep: with 3 sleeps counted, it returns at
// the 4th, or after ten seconds. Call WaitForSleeper first; otherwise the watchdog's very first
// sleep could end the wait before a cycle has run at the new time.
void ManualClock::Step() {
  std::unique_lock<std::mutex> g(m_lock);
  const uint64_t sleeps = m_sleeps;
  ++m_now;
  ++m_wakes;
  m_cv.notify_all();
  // The cycle at the new time has run once the watchdog sleeps again.
  m_cv.wait_for(g, std::chrono::seconds(10), [&] { return m_sleeps > sleeps; });
}

}  // namespace ipcam_test
