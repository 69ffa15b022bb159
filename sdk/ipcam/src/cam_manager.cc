#include "cam_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cam_http_client.h"
#include "cam_socket.h"
#include "icmp_ping.h"
#include "platform/log.h"
#include "platform/socket_io.h"
#include "platform/thread.h"
#include "platform/warning_sink.h"
#include "sdk_settings.h"
#include "talk_channel.h"

namespace {

// ---- operation table ----

std::atomic<const CamProtocolOps*> g_ops{nullptr};

const CamProtocolOps& BuiltInOps() { return BuiltInCamProtocolOps(); }

// ---- manager state ----

struct TeardownThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
  // The camera's threads the teardown waits for.
  std::thread::id video, audio;
};

// Joins a teardown, unless it waits for the calling thread (a CleanAll or Deinit made inside the
// camera's frame callback): that one is joined on the joiner once the callback has returned.
void JoinTeardown(TeardownThread& t) {
  const std::thread::id self = std::this_thread::get_id();
  if (self == t.video || self == t.audio)
    platform::HandToJoiner(std::move(t.thread));
  else
    t.thread.join();
}

struct Manager {
  std::mutex tableLock;
  std::map<int, CCamRecord*> cameras;
  std::mutex startLock;
  std::mutex pauseLock;
  std::mutex listLock;
  std::vector<TeardownThread> teardowns;
};

Manager& M() {
  static Manager* m = new Manager;
  return *m;
}

void CopyText(char* out, size_t room, const char* text) {
  std::snprintf(out, room, "%s", text ? text : "");
}

// The pause between two attempts: 3 s while the path may go on, 0.5 s otherwise; a teardown ends
// it at once. While the path goes on, an attempt that made connections (those begun on this thread
// since `begun` was read) waits a second for each and one more, so a reconnect of several requests
// asks a camera that is gone about once a second at most, not three requests every 3 s.
void RetryPause(CCamRecord* c, const std::atomic<bool>& run, unsigned begun) {
  const int made = static_cast<int>(platform::ConnectsBegun() - begun);
  c->m_hStop.Wait(run ? std::max(3000, (made + 1) * 1000) : 500);
}

void RetryPause(CCamRecord* c, const std::atomic<bool>& run) { RetryPause(c, run, platform::ConnectsBegun()); }

void WaitForResume(CCamRecord* c, std::atomic<bool>& paused, platform::Event& resume) {
  while (paused && !c->m_bTearDown) {
    if (!resume.Wait(3000)) platform::SleepMs(10);
  }
}

// ---- the audio sockets between the two threads ----

// How long a reconnect waits for the audio thread to let go of its sockets. The request ends the
// audio thread's socket waits within one poll round, so only a frame callback that holds on can
// make it run out; the reconnect is then tried again later rather than close sockets in use.
constexpr int kAudioHandOverMs = 5000;

// Video thread: asks for the audio sockets and waits until the audio thread is outside any use of
// them. False (nothing held) when the time runs out or the camera is torn down.
bool TakeAudioSockets(CCamRecord* c) {
  CCamRecord::AudioSocketGate& g = c->m_audioGate;
  std::unique_lock<std::mutex> hold(g.lock);
  g.wanted = true;
  for (int waited = 0; g.inUse; waited += 100) {
    if (c->m_bTearDown || waited >= kAudioHandOverMs) {
      g.wanted = false;
      g.changed.notify_all();
      return false;
    }
    g.changed.wait_for(hold, std::chrono::milliseconds(100));
  }
  return true;
}

// Video thread: hands the (re-created) audio sockets back; the audio path reopens on them.
void GiveAudioSocketsBack(CCamRecord* c) {
  CCamRecord::AudioSocketGate& g = c->m_audioGate;
  std::lock_guard<std::mutex> hold(g.lock);
  g.wanted = false;
  ++g.handBacks;
  g.changed.notify_all();
}

// Audio thread: waits while the video thread holds the sockets, then marks them in use. False on
// teardown. *reopen is set when the sockets were replaced since the audio thread last had them.
bool EnterAudioSockets(CCamRecord* c, uint32_t* seen, int* reopen) {
  CCamRecord::AudioSocketGate& g = c->m_audioGate;
  std::unique_lock<std::mutex> hold(g.lock);
  while (g.wanted) {
    if (c->m_bTearDown) return false;
    g.changed.wait_for(hold, std::chrono::milliseconds(100));
  }
  if (c->m_bTearDown) return false;
  if (g.handBacks != *seen) {
    *seen = g.handBacks;
    *reopen = -1;
  }
  g.inUse = true;
  return true;
}

// Audio thread: leaves the sockets. True when the video thread asked for them meanwhile (its
// request may have ended a wait early: no retry pause is then due).
bool LeaveAudioSockets(CCamRecord* c) {
  CCamRecord::AudioSocketGate& g = c->m_audioGate;
  std::lock_guard<std::mutex> hold(g.lock);
  g.inUse = false;
  g.changed.notify_all();
  return g.wanted;
}

void CloseRecordSockets(CCamRecord* c) {
  CloseTcp(&c->m_sockVideoRtcp);
  CloseTcp(&c->m_sockAudioRtcp);
  CloseTcp(&c->m_sockVideo);
  CloseTcp(&c->m_sockAudio);
  CloseTcp(&c->m_sockRtsp);
}

int PrepareCamera(CCamRecord* c, int type, int phase) {
  const auto& ops = CurrentCamProtocolOps();
  return ops.prepareCamera ? ops.prepareCamera(c, type, phase) : 0;
}

int ReadVideoOnce(CCamRecord* c) {
  const CamReadFn read = c->m_pfnReadVideo.load();
  const int r = read ? read(c) : kCamNoProtocol;
  switch (r) {
    case 0:
    case kCamConnectedNoFrames:
      c->m_bLinkDown = false;
      c->m_nState = r;
      return r;
    case kCamStreamRefused: {
      c->m_bLinkDown = true;
      const auto& ops = CurrentCamProtocolOps();
      const int user = ops.userQuery ? ops.userQuery(c) : 0;
      c->m_nState = user == kCamUnauthorized ? kCamNotAuthorised : kCamStreamRefused;
      return r;
    }
    default:
      c->m_bLinkDown = true;
      c->m_nState = r;
      return r;
  }
}

// One reconnect: resolve, choose the protocol, prepare, open. Returns false when the camera is
// being stopped.
bool Reconnect(CCamRecord* c) {
  const auto& ops = CurrentCamProtocolOps();
  const unsigned begun = platform::ConnectsBegun();
  c->m_bLinkDown = true;
  if (c->StopCheck()) return false;
  const int resolved = ops.resolveAddress ? ops.resolveAddress(c) : 0;
  if (resolved != 0) {
    if (c->StopCheck()) return false;
    RetryPause(c, c->m_bVideoRun, begun);
    return true;
  }
  if (c->StopCheck()) return false;
  c->m_nState = ChooseCameraProtocol(c);
  if (c->m_nState != 0) {
    if (c->StopCheck()) return false;
    RetryPause(c, c->m_bVideoRun, begun);
    return true;
  }
  if (c->StopCheck()) return false;
  const int prepared = PrepareCamera(c, c->m_nCameraType, 0);
  if (prepared != 0) {
    if (c->StopCheck()) return false;
    c->m_nState = prepared;
    RetryPause(c, c->m_bVideoRun, begun);
    return true;
  }
  if (c->StopCheck()) return false;
  if (!TakeAudioSockets(c)) {
    if (c->StopCheck() || c->m_bTearDown) return false;
    RetryPause(c, c->m_bVideoRun, begun);
    return true;
  }
  CloseRecordSockets(c);
  c->m_bFirstFrame = true;
  std::atomic_ref<int32_t>(c->m_StreamInfo.width).store(0);
  std::atomic_ref<int32_t>(c->m_StreamInfo.height).store(0);
  if (ops.clearRtpChannels) ops.clearRtpChannels(c);
  const CamOpenFn open = c->m_pfnOpenStream.load();
  c->m_nState = open ? open(c, 0) : kCamNoProtocol;
  GiveAudioSocketsBack(c);
  if (c->m_nState != 0) {
    if (c->StopCheck()) return false;
    RetryPause(c, c->m_bVideoRun, begun);
    return true;
  }
  c->m_bLinkDown = false;
  return true;
}

void VideoThread(CCamRecord* c) {
  platform::SetCurrentThreadName("IPCamLib_VideoProc");
  ScopedSocketCancel cancel(&c->m_bTearDown);
  for (;;) {
    if (c->StopCheck()) break;
    if (c->m_nState >= 0) {
      if (ReadVideoOnce(c) != 0 && c->m_nState != kCamConnectedNoFrames) RetryPause(c, c->m_bVideoRun);
    } else if (!Reconnect(c)) {
      break;
    }
    if (c->m_bVideoPaused) WaitForResume(c, c->m_bVideoPaused, c->m_hVideoResume);
    while (c->m_nState != 0 && !c->m_bAutoReconnect && !c->m_bTearDown) c->m_hStop.Wait(10);
  }
  const auto& ops = CurrentCamProtocolOps();
  if (ops.resetEventStates) ops.resetEventStates(c);
}

void AudioThread(CCamRecord* c) {
  platform::SetCurrentThreadName("IPCamLib_AudioProc");
  // The video thread's request for the audio sockets ends a wait on them as a teardown does.
  ScopedSocketCancel cancel(&c->m_bTearDown, &c->m_audioGate.wanted);
  // The audio path opens only once the video path delivers pictures.
  while (c->m_bAudioRun && (c->m_nState < 0 || std::atomic_ref<int32_t>(c->m_StreamInfo.width).load() == 0 ||
                            std::atomic_ref<int32_t>(c->m_StreamInfo.height).load() == 0))
    c->m_hStop.Wait(1000);
  int r = -1;
  uint32_t seen = 0;
  {
    std::lock_guard<std::mutex> hold(c->m_audioGate.lock);
    seen = c->m_audioGate.handBacks;
  }
  while (c->m_bAudioRun) {
    // Every use of the audio sockets lies between Enter and Leave; pauses and waits lie outside.
    if (!EnterAudioSockets(c, &seen, &r)) break;
    const unsigned begun = platform::ConnectsBegun();
    bool retry = false;
    const CamReadFn read = c->m_pfnReadAudio.load();
    if (r != 0 || !read) {
      const int type = c->m_nCameraType;
      if (type == 5) {
        if (c->m_bRtpOverUdp)
          r = 0;
        else
          retry = true;
      } else if (PrepareCamera(c, type, 1) == 0) {
        CloseTcp(&c->m_sockAudioRtcp);
        CloseTcp(&c->m_sockAudio);
        const CamOpenFn open = c->m_pfnOpenStream.load();
        r = open ? open(c, 1) : kCamNoProtocol;
        retry = r != 0;
      } else {
        retry = true;
      }
      // Nothing to read with: wait for the next attempt rather than spin.
      if (r == 0 && !c->m_pfnReadAudio.load()) {
        r = -1;
        retry = true;
      }
    } else {
      r = read(c);
      retry = r != 0;
    }
    const bool taken = LeaveAudioSockets(c);
    if (!c->m_bAudioRun) break;
    if (retry && !taken) RetryPause(c, c->m_bAudioRun, begun);
    if (c->m_bAudioPaused) {
      const int type = c->m_nCameraType;
      if ((type == 2 || type == 4) && EnterAudioSockets(c, &seen, &r)) {
        if (c->m_sockAudio != INVALID_SOCKET) {
          CloseTcp(&c->m_sockAudioRtcp);
          CloseTcp(&c->m_sockAudio);
          r = -1;
          c->m_bAudioResync = true;
        }
        LeaveAudioSockets(c);
      }
      WaitForResume(c, c->m_bAudioPaused, c->m_hAudioResume);
    }
  }
}

void StopPath(CCamRecord* c, int path) {
  std::atomic<bool>& started = path == 0 ? c->m_bVideoStarted : c->m_bAudioStarted;
  std::atomic<bool>& run = path == 0 ? c->m_bVideoRun : c->m_bAudioRun;
  std::atomic<bool>& paused = path == 0 ? c->m_bVideoPaused : c->m_bAudioPaused;
  platform::Event& resume = path == 0 ? c->m_hVideoResume : c->m_hAudioResume;
  std::thread& thread = path == 0 ? c->m_hVideoThread : c->m_hAudioThread;
  if (!thread.joinable()) return;
  started = false;
  run = false;
  if (path == 0) c->m_bAutoReconnect = true;  // a parked thread goes on to its stop check
  if (paused) {
    paused = false;
    resume.Set();
  }
  thread.join();
}

void DestroyCamera(CCamRecord* c) {
  // Never a thread kill: the flag ends every wait of both threads, then they are joined. Set
  // under the thread-start lock, so no path starts a thread after it.
  {
    std::lock_guard<std::mutex> g(M().startLock);
    c->m_bTearDown = true;
  }
  c->m_hStop.Set();
  StopPath(c, 0);
  StopPath(c, 1);
  const auto& ops = CurrentCamProtocolOps();
  if (ops.closeStreams) ops.closeStreams(c);
  CloseRecordSockets(c);
  while (c->m_nUsers.load() > 0) platform::SleepMs(10);
  {
    std::lock_guard<std::mutex> g(c->m_cgiLock);
    delete c->m_pCgi;
    c->m_pCgi = nullptr;
  }
  c->m_nCameraType = 0;
  if (ops.clearRtpChannels) ops.clearRtpChannels(c);
  delete c;
}

TeardownThread StartTeardown(CCamRecord* c) {
  TeardownThread t;
  {
    // No thread of the camera starts after its teardown flag, so these are all it has.
    std::lock_guard<std::mutex> g(M().startLock);
    c->m_bTearDown = true;
    t.video = c->m_hVideoThread.get_id();
    t.audio = c->m_hAudioThread.get_id();
  }
  t.done = std::make_shared<std::atomic<bool>>(false);
  t.thread = std::thread([c, done = t.done] {
    DestroyCamera(c);
    *done = true;
  });
  return t;
}

// Joins the teardown threads that have ended.
void ReapTeardowns(std::vector<TeardownThread>& list) {
  for (auto it = list.begin(); it != list.end();) {
    if (*it->done) {
      it->thread.join();
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

// Model codes and their digital inputs and outputs.
struct IoRange {
  uint8_t from, to;
  int8_t inputs, outputs;
};
constexpr IoRange kIoTable[] = {
    {10, 39, 2, 2},   {62, 62, 2, 2},   {72, 74, 2, 2},   {78, 79, 2, 2},   {85, 85, 2, 2},   {87, 87, 2, 2},
    {151, 151, 2, 2}, {161, 161, 2, 2}, {40, 56, 2, 4},   {63, 63, 2, 4},   {69, 69, 2, 4},   {57, 57, 4, 1},
    {59, 59, 4, 1},   {58, 58, 4, 4},   {60, 60, 0, 0},   {64, 64, 0, 0},   {68, 68, 0, 0},   {71, 71, 0, 0},
    {82, 82, 0, 0},   {84, 84, 0, 0},   {88, 91, 0, 0},   {93, 95, 0, 0},   {121, 126, 0, 0}, {61, 61, 1, 1},
    {67, 67, 1, 1},   {75, 77, 1, 1},   {80, 81, 1, 1},   {83, 83, 1, 1},   {86, 86, 1, 1},
};
constexpr int kStreamCounts[] = {1, 2, 4, 8, 16};

int StreamCount(uint32_t code) {
  // Codes beyond the table's five entries count as one stream.
  return code < std::size(kStreamCounts) ? kStreamCounts[code] : 1;
}

}  // namespace

const CamProtocolOps& CurrentCamProtocolOps() {
  const CamProtocolOps* ops = g_ops.load();
  return ops ? *ops : BuiltInOps();
}

void SetCamProtocolOps(const CamProtocolOps* ops) { g_ops = ops; }

// ---- frame records ----

CamFrameRecord* AllocFrameRecord(uint32_t kind, uint32_t length, uint32_t timeLow, uint32_t timeHigh,
                                 const void* data) {
  if (length > kMaxFrameLength) return nullptr;
  const size_t bytes = sizeof(CamFrameRecord) + static_cast<size_t>(length) + 8;
  auto* r = static_cast<CamFrameRecord*>(std::malloc(bytes));
  if (!r) return nullptr;
  r->size = length + 16;
  r->kind = kind;
  r->timeLow = timeLow;
  r->timeHigh = timeHigh;
  if (data && length)
    std::memcpy(r->data, data, length);
  else
    std::memset(r->data, 0, length);
  std::memset(r->data + length, 0, 8);
  return r;
}

CamFrameRecord* AllocFrameRecordAt(uint32_t kind, uint32_t length, const SYSTEMTIME* st, const void* data) {
  uint64_t ft = 0;
  if (st && !platform::SystemTimeToFileTime(*st, &ft)) ft = 0;
  return AllocFrameRecord(kind, length, static_cast<uint32_t>(ft), static_cast<uint32_t>(ft >> 32), data);
}

CamFrameRecord* CloneFrameRecord(const CamFrameRecord* r) {
  if (!r) return nullptr;
  return AllocFrameRecord(r->kind, r->Length(), r->timeLow, r->timeHigh, r->data);
}

void FreeFrameRecord(CamFrameRecord* record) { std::free(record); }

// ---- camera record ----

CCamRecord::CCamRecord(const char* address, int port, const char* user, const char* password, int cameraId)
    : m_nHttpPort(port), m_nCameraId(cameraId) {
  CopyText(m_szAddress, sizeof m_szAddress, address);
  CopyText(m_szHostIp, sizeof m_szHostIp, address);
  CopyText(m_szUser, sizeof m_szUser, user);
  CopyText(m_szPassword, sizeof m_szPassword, password);
}

// ---- pure rules ----

int CameraStatusOf(bool linkDown, bool streamPaused, int state) {
  if (!linkDown) return streamPaused ? kCamConnectedNoFrames : kCamStreaming;
  switch (state) {
    case kCamConnectedNoFrames:
    case kCamStopped:
    case kCamStatusModelNotServed:
    case kCamNoProtocol:
    case kCamStatusBadReply:
    case kCamStreamRefused:
    case kCamNotAuthorised:
      return state;
    default:
      return kCamNotConnected;
  }
}

CameraTypeFacts DescribeCameraType(uint32_t value) {
  CameraTypeFacts f;
  f.modelCode = static_cast<uint8_t>(value);
  f.notServed = f.modelCode == 92;
  f.recorder = f.modelCode >= 93 && f.modelCode <= 95;
  for (const IoRange& r : kIoTable) {
    if (f.modelCode >= r.from && f.modelCode <= r.to) {
      f.inputs = r.inputs;
      f.outputs = r.outputs;
      break;
    }
  }
  f.videoStreams = StreamCount((value >> 16) & 0xF);
  f.audioStreams = StreamCount((value >> 20) & 0xF);
  return f;
}

std::optional<uint32_t> ParseCameraTypeReply(std::string_view reply) {
  constexpr std::string_view kKey = "CameraType=";
  const size_t at = reply.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  uint64_t v = 0;
  for (size_t i = at + kKey.size(); i < reply.size() && reply[i] >= '0' && reply[i] <= '9'; ++i) {
    v = v * 10 + static_cast<unsigned>(reply[i] - '0');
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;  // saturates like a 32-bit conversion
  }
  return static_cast<uint32_t>(v);
}

// ---- manager operations ----

int InitManager() {
  if (LoadIcmpLibrary() != 0) platform::WarningSink::Instance().Show("error", "Can't initiate the ping functions.");
  return LoadSdkSettings();
}

int ShutdownManager() {
  Manager& m = M();
  std::vector<TeardownThread> list;
  {
    std::lock_guard<std::mutex> g(m.listLock);
    list.swap(m.teardowns);
  }
  for (auto& t : list) JoinTeardown(t);
  return 0;
}

int CreateCamera(CCamRecord** out, const char* address, int port, const char* user, const char* password,
                 int cameraId) {
  if (!out) return -1;
  if (port < 0 || port > 65535) return -2;
  Manager& m = M();
  std::lock_guard<std::mutex> g(m.tableLock);
  if (m.cameras.count(cameraId)) {
    // Two live cameras never share an id: their frames and status reports could not be told apart.
    *out = nullptr;
    return -1;
  }
  auto* c = new CCamRecord(address, port, user, password, cameraId);
  m.cameras[cameraId] = c;
  *out = c;
  return 0;
}

bool IsLiveCamera(const CCamRecord* camera) {
  if (!camera) return false;
  Manager& m = M();
  std::lock_guard<std::mutex> g(m.tableLock);
  for (const auto& [id, c] : m.cameras)
    if (c == camera) return true;
  return false;
}

int DeleteCamera(CCamRecord** inOut) {
  if (!inOut || !*inOut) return -1;
  Manager& m = M();
  CCamRecord* c = *inOut;
  {
    std::lock_guard<std::mutex> g(m.tableLock);
    auto it = std::find_if(m.cameras.begin(), m.cameras.end(), [c](const auto& e) { return e.second == c; });
    if (it == m.cameras.end()) return 0;
    m.cameras.erase(it);
  }
  TeardownThread t = StartTeardown(c);
  {
    std::lock_guard<std::mutex> g(m.listLock);
    ReapTeardowns(m.teardowns);
    m.teardowns.push_back(std::move(t));
  }
  *inOut = nullptr;
  return 0;
}

int DeleteAllCameras() {
  Manager& m = M();
  std::vector<TeardownThread> started;
  {
    std::lock_guard<std::mutex> g(m.tableLock);
    for (auto& [id, c] : m.cameras) started.push_back(StartTeardown(c));
    m.cameras.clear();
  }
  for (auto& t : started) JoinTeardown(t);
  return 0;
}

int StartCameraThread(CCamRecord* c, CamFrameSinkFn sink, void* context, int path, bool startPaused) {
  if (!c) return -1;
  if (path != 0 && path != 1) {
    c->m_bLinkDown = true;
    return -3;
  }
  Manager& m = M();
  std::lock_guard<std::mutex> g(m.startLock);
  std::atomic<bool>& started = path == 0 ? c->m_bVideoStarted : c->m_bAudioStarted;
  if (started || c->m_bTearDown) return 0;
  started = true;
  (path == 0 ? c->m_bVideoRun : c->m_bAudioRun) = true;
  c->m_pfnFrameSink = sink;
  c->m_pFrameContext = context;
  if (startPaused) PauseCameraPath(c, path);
  if (path == 0)
    c->m_hVideoThread = std::thread(VideoThread, c);
  else
    c->m_hAudioThread = std::thread(AudioThread, c);
  return 0;
}

int PauseCameraPath(CCamRecord* c, int path) {
  if (!c) return -1;
  if (path != 0 && path != 1) return -3;
  std::lock_guard<std::mutex> g(M().pauseLock);
  if (path == 0) {
    if (!c->m_bVideoPaused && c->m_bVideoStarted) {
      c->m_bVideoPaused = true;
      c->m_bWaitKeyFrame = true;
      c->m_bFirstFrame = true;
      c->m_bInfoDirty = true;
    }
  } else if (!c->m_bAudioPaused && c->m_bAudioStarted) {
    c->m_bAudioPaused = true;
  }
  return 0;
}

int ResumeCameraPath(CCamRecord* c, int path) {
  if (!c) return -1;
  if (path != 0 && path != 1) return -3;
  std::lock_guard<std::mutex> g(M().pauseLock);
  std::atomic<bool>& paused = path == 0 ? c->m_bVideoPaused : c->m_bAudioPaused;
  std::atomic<bool>& started = path == 0 ? c->m_bVideoStarted : c->m_bAudioStarted;
  if (paused && started) {
    paused = false;
    (path == 0 ? c->m_hVideoResume : c->m_hAudioResume).Set();
  }
  return 0;
}

int GetCameraStatus(const CCamRecord* c) {
  if (!c) return -1;
  return CameraStatusOf(c->m_bLinkDown, c->m_bStreamPaused, c->m_nState);
}

int QueryCameraType(CCamRecord* c, int* modelCode, int* videoStreamCount, int* audioStreamCount) {
  if (!c) return -1;
  CCamHttpClient client;
  {
    std::lock_guard<std::mutex> g(c->m_lock);
    client.SetHost(c->m_szHostIp, c->m_nHttpPort);
    client.SetCredentials(c->m_szUser, c->m_szPassword);
  }
  const int r = client.HttpGet("GetCameraType.cgi");
  if (r <= 0) {
    c->m_nInputCount = 2;
    c->m_nOutputCount = 2;
    return r;
  }
  const auto value = ParseCameraTypeReply(client.GetResponse());
  if (!value) return -3;
  CameraTypeFacts f;
  if (TakeCameraType(c, *value, &f) != 0) return kCamModelNotServed;
  if (f.recorder) c->m_nCameraType = 5;
  if (modelCode) *modelCode = f.modelCode;
  if (videoStreamCount) *videoStreamCount = f.videoStreams;
  if (audioStreamCount) *audioStreamCount = f.audioStreams;
  return 0;
}

int TakeCameraType(CCamRecord* c, uint32_t value, CameraTypeFacts* facts) {
  const CameraTypeFacts f = DescribeCameraType(value);
  if (facts) *facts = f;
  c->m_nCameraTypeCode = static_cast<int>(value);
  if (f.notServed) return kCamModelNotServed;
  if (f.inputs) c->m_nInputCount = *f.inputs;
  if (f.outputs) c->m_nOutputCount = *f.outputs;
  if (f.recorder) {
    const int stream = c->m_nVideoStream;
    // Only a stream number within the path table names a path.
    if (stream >= 0 && stream < static_cast<int>(std::size(c->m_szStreamPath))) {
      std::lock_guard<std::mutex> g(c->m_lock);
      std::snprintf(c->m_szStreamPath[stream], sizeof c->m_szStreamPath[stream], "CH%02d", stream + 1);
    }
  }
  if (c->m_nVideoStream >= f.videoStreams || c->m_nVideoStream < 0) c->m_nVideoStream = 0;
  if (c->m_nAudioStream >= f.audioStreams || c->m_nAudioStream < 0) c->m_nAudioStream = 0;
  return 0;
}

int SetStreamNumbers(CCamRecord* c, int video, int audio) {
  if (!c) return -1;
  c->m_nVideoStream = video;
  c->m_nAudioStream = audio;
  return 0;
}

int SetRtspOptions(CCamRecord* c, bool udp, const char* path, int port) {
  if (!c) return -1;
  c->m_bRtpOverUdp = udp;
  {
    std::lock_guard<std::mutex> g(c->m_lock);
    if (path)
      std::snprintf(c->m_szStreamPath[0], sizeof c->m_szStreamPath[0], "%s%s", path[0] == '/' ? "" : "/", path);
    else
      c->m_szStreamPath[0][0] = 0;
  }
  c->m_nClientRtpPort = port >= 1 && port <= 65535 ? port : 0;
  return 0;
}

int SetAutoReconnect(CCamRecord* c, bool on) {
  if (!c) return -1;
  c->m_bAutoReconnect = on;
  return 0;
}

int AppendStreamOptions(CCamRecord* c, const uint8_t options[10], int flags) {
  if (!c || !options) return -1;
  c->m_nStreamOptionFlags = flags;
  std::string text;
  char piece[64];
  if (flags & 0x02) {
    std::snprintf(piece, sizeof piece, "&EnableVideo=%d", options[1]);
    text += piece;
  }
  if (flags & 0x04) {
    std::snprintf(piece, sizeof piece, "&EnablePFrame=%d", options[2]);
    text += piece;
  }
  if (flags & 0x300) {
    std::snprintf(piece, sizeof piece, "&EventSendFrame=%d", (options[8] ? 1 : 0) + (options[9] ? 2 : 0));
    text += piece;
  }
  std::lock_guard<std::mutex> g(c->m_lock);
  const size_t used = std::strlen(c->m_szStreamOptions);
  // Options that no longer fit are left out whole rather than cut.
  if (used + text.size() < sizeof c->m_szStreamOptions) std::memcpy(c->m_szStreamOptions + used, text.c_str(), text.size() + 1);
  return 0;
}

int ExecuteCameraCommandAlways(CCamRecord* c, int* record, int flags) {
  if (!c) return -1;
  std::lock_guard<std::mutex> g(c->m_cgiLock);
  if (!c->m_pCgi) return -1;
  return c->m_pCgi->Execute(c, record);
}

int ExecuteCameraCommand(CCamRecord* c, int* record, int flags) {
  if (!c) return -1;
  if (c->m_bLinkDown) {
    std::lock_guard<std::mutex> g(c->m_cgiLock);
    return c->m_pCgi ? kCamNotConnected : -1;
  }
  return ExecuteCameraCommandAlways(c, record, flags);
}

int OpenTalk(CCamRecord* c, bool on) {
  const CamTalkOpenFn open = c ? c->m_pfnOpenTalk.load() : nullptr;
  if (open) return open(c, on);
  // A camera whose stream gave it no talk-back operations has no talk connection: a switch-on
  // opened nothing and says so, a switch-off has nothing to close.
  return on ? kTalkUnavailable : 0;
}

int SendTalk(CCamRecord* c, const char* data, int length) {
  const CamTalkSendFn sendTalk = c ? c->m_pfnSendTalk.load() : nullptr;
  return sendTalk ? sendTalk(c, data, length) : 0;
}

int ChooseCameraProtocol(CCamRecord* c) {
  const auto& ops = CurrentCamProtocolOps();
  if (c->m_nCameraType == 0) {
    for (auto probe : {ops.probeFamilyB, ops.probeFamilyA}) {
      if (c->StopCheck()) return kCamNoProtocol;
      if (!probe) continue;
      const int r = probe(c);
      if (r >= 0) break;
      if (r == kCamModelNotServed || r == kCamNoResponse || r == kCamNotAuthorised) return r;
    }
  }
  const int type = c->m_nCameraType;
  if ((type == 1 || type == 4 || type == 5) && c->m_nCameraTypeCode == 0) {
    if (QueryCameraType(c, nullptr, nullptr, nullptr) == kCamModelNotServed) return kCamModelNotServed;
  }
  if (ops.clearFrameHooks) ops.clearFrameHooks(c);
  const CamStreamOps* streams = nullptr;
  bool familyA = false;
  switch (c->m_nCameraType) {
    case 1:
    case 4:
      streams = &ops.httpStream;
      break;
    case 2:
      streams = &ops.dataStream;
      familyA = true;
      break;
    case 5:
      streams = &ops.rtspStream;
      break;
    default:
      break;
  }
  if (!streams) {
    c->m_pfnOpenStream = nullptr;
    c->m_pfnReadVideo = nullptr;
    c->m_pfnReadAudio = nullptr;
    std::lock_guard<std::mutex> g(c->m_cgiLock);
    delete c->m_pCgi;
    c->m_pCgi = nullptr;
    return kCamNoProtocol;
  }
  c->m_pfnOpenStream = streams->open;
  c->m_pfnReadVideo = streams->readVideo;
  c->m_pfnReadAudio = streams->readAudio;
  std::lock_guard<std::mutex> g(c->m_cgiLock);
  if (!c->m_pCgi) {
    auto make = familyA ? ops.makeCommandSetA : ops.makeCommandSetB;
    if (make) c->m_pCgi = make();
  }
  return 0;
}

void DeliverFrameRecord(CCamRecord* c, CamFrameRecord* record) {
  const CamFrameSinkFn sink = c ? c->m_pfnFrameSink.load() : nullptr;
  // A camera being torn down (from inside the callback, say) delivers nothing more.
  if (!sink || c->m_bTearDown) {
    FreeFrameRecord(record);
    return;
  }
  sink(c, record);
}
