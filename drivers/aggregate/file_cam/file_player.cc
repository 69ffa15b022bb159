/*
 * Stands between a source graph, which delivers samples on its own thread, and a frame loop that
 * pulls them with GetNextSample. Open builds and runs a graph; video samples come to the player
 * directly and audio ones through CAudioSampleCallback, into two queues guarded by m_lock, and
 * m_sampleEvent wakes the reader. The end of the stream just sets m_restart, and the rewind
 * happens in the reader's next GetNextSample. ReleaseGraph takes everything down before another
 * source is built and when the player is destroyed.
 */
#include "file_player.h"

#include <strings.h>

#include <cstdio>
#include <new>

#include "media_format.h"
#include "platform/text.h"
#include "source_graph.h"

namespace {

constexpr const char* kScreenPrefix = "Screen_FPS_";
// Counts the prefix without its terminator; it must change with kScreenPrefix, as both the
// comparison and the start of the number depend on it.
constexpr size_t kScreenPrefixLength = 11;

void ReleaseAll(std::deque<IMediaSample*>& queue) {
  for (IMediaSample* s : queue) s->Release();
  queue.clear();
}

}  // namespace

bool IsScreenSource(const char* name) { return name && ::strncasecmp(name, kScreenPrefix, kScreenPrefixLength) == 0; }

int ScreenSourceRate(const char* name) {
  int rate = 0;
  // "Screen_FPS_25" gives 25, while "Screen_FPS_" and "Screen_FPS_-5" give 1 and "Screen_FPS_500"
  // ends up at 120.
  if (!IsScreenSource(name) || std::sscanf(name + kScreenPrefixLength, "%d", &rate) != 1 || rate < 1) return 1;
  // x11grab and the encoder are asked for this rate; more than a display refreshes is not asked.
  return rate > 120 ? 120 : rate;
}

// ---- CAudioSampleCallback ----

CAudioSampleCallback::CAudioSampleCallback(CFilePlayer* player)
    : CUnknown("CAudioSampleCallback", nullptr), m_player(player) {}

HRESULT CAudioSampleCallback::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_ISampleCallback) return GetInterface(static_cast<ISampleCallback*>(this), out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// m_player is a plain pointer without a reference, which avoids a cycle with the player that owns
// this callback. It stays valid because ReleaseGraph ends the graph before the player goes.
HRESULT CAudioSampleCallback::OnSample(IMediaSample* sample) { return m_player->QueueSample(1, sample); }

// ---- CFilePlayer ----

CFilePlayer::CFilePlayer() : CUnknown("CFilePlayer", nullptr) {}

CFilePlayer::~CFilePlayer() { ReleaseGraph(); }

HRESULT CFilePlayer::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_ISampleCallback) return GetInterface(static_cast<ISampleCallback*>(this), out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CFilePlayer::OnEndOfStream() {
  // Set before the event, so a reader that wakes to empty queues gets E_FAIL and finds the flag on
  // its next call.
  m_restart = true;
  // A frame loop waiting for a sample asks again at once, and starts the file over.
  m_sampleEvent.Set();
  return S_OK;
}

HRESULT CFilePlayer::Open(const char* source, int withAudio) {
  const char* name = source ? source : "";
  if (::strcasecmp(name, m_szSource) == 0) return S_OK;
  platform::CopyText(m_szSource, name);
  m_withAudio = withAudio;
  return IsScreenSource(name) ? BuildScreenGraph(name) : BuildFileGraph(name);
}

HRESULT CFilePlayer::Stop() {
  if (m_graph) m_graph->Stop();
  return S_OK;
}

HRESULT CFilePlayer::GetVideoMediaType(AM_MEDIA_TYPE* out) {
  if (out) *out = m_mtVideo;
  return S_OK;
}

HRESULT CFilePlayer::GetAudioFormat(GUID* formatType, ULONG* formatSize, BYTE** format) {
  if (formatType) *formatType = m_mtAudio.formattype;
  if (formatSize) *formatSize = m_mtAudio.cbFormat;
  if (format) *format = m_mtAudio.pbFormat;
  return S_OK;
}

HRESULT CFilePlayer::GetNextSample(int* stream, IMediaSample** sample, DWORD timeout) {
  if (!stream || !sample) return E_POINTER;
  // Taken before the rewind: a short file may reach its end again, and ask for the next restart,
  // before Rewind has returned.
  if (m_restart.exchange(false)) {
    if (!m_graph || !m_graph->Seekable()) {
      // Put back so that later calls fail too, until ReleaseGraph clears it for another source.
      m_restart = true;
      return E_FAIL;
    }
    m_graph->Rewind();
  }
  // Two passes at most: look, wait once, look again. A timeout and a wake without a sample both
  // end in E_FAIL on the second pass.
  for (int attempt = 0;; ++attempt) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_closing) return E_FAIL;
      std::deque<IMediaSample*>* queue = !m_videoQueue.empty()   ? &m_videoQueue
                                         : !m_audioQueue.empty() ? &m_audioQueue
                                                                 : nullptr;
      if (queue) {
        *stream = queue == &m_videoQueue ? 0 : 1;
        *sample = queue->front();
        queue->pop_front();
        return S_OK;
      }
      if (attempt > 0) return E_FAIL;
      // Reset while the lock is held and the queues are known to be empty. QueueSample pushes
      // under the same lock and sets the event afterwards, so a sample arriving from here on still
      // ends the wait.
      m_sampleEvent.Reset();
    }
    m_sampleEvent.Wait(timeout);
  }
}

HRESULT CFilePlayer::QueueSample(int stream, IMediaSample* sample) {
  if ((stream != 0 && stream != 1) || !sample) return E_FAIL;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_closing) return S_OK;
    // This is the queue's own reference, taken before the reader can see the sample. GetNextSample
    // passes it on to its caller, and ReleaseAll drops it for samples nobody fetched.
    sample->AddRef();
    (stream == 0 ? m_videoQueue : m_audioQueue).push_back(sample);
  }
  m_sampleEvent.Set();
  return S_OK;
}

size_t CFilePlayer::Queued() {
  std::lock_guard<std::mutex> g(m_lock);
  // The graph's predicate compares this sum with kMaxQueued, so 100 video and 20 audio samples
  // together already make it false.
  return m_videoQueue.size() + m_audioQueue.size();
}

HRESULT CFilePlayer::BuildFileGraph(const std::string& path) {
  ReleaseGraph();
  HRESULT hr = E_FAIL;
  // A value other than 1 plays without audio, and so does a failed allocation, since OpenFile is
  // asked for audio only when the callback exists.
  if (m_withAudio == 1) {
    m_audioCallback = new (std::nothrow) CAudioSampleCallback(this);
    if (m_audioCallback) m_audioCallback->AddRef();
  }
  m_graph = CSourceGraph::OpenFile(path, m_audioCallback != nullptr, this, m_audioCallback,
                                   [this] { return Queued() < kMaxQueued; }, &hr);
  return RunGraph(hr);
}

HRESULT CFilePlayer::BuildScreenGraph(const std::string& source) {
  ReleaseGraph();
  HRESULT hr = E_FAIL;
  m_graph = CSourceGraph::OpenScreen(ScreenSourceRate(source.c_str()), this,
                                     [this] { return Queued() < kMaxQueued; }, &hr);
  return RunGraph(hr);
}

HRESULT CFilePlayer::RunGraph(HRESULT openResult) {
  if (!m_graph) {
    // Frees the audio callback that BuildFileGraph may have made before the open failed.
    ReleaseGraph();
    return openResult;
  }
  const SourceVideo& v = m_graph->Video();
  m_mtVideo = MakeVideoMediaType(v.fourcc, v.width, v.height, v.frameInterval, v.extra.data(), v.extra.size(),
                                 &m_videoFormat);
  if (m_graph->HasAudio()) m_mtAudio = MakeMulawMediaType(&m_audioFormat);
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Has to be cleared before Run, because QueueSample drops whatever arrives while it is set and
    // the first samples would be lost.
    m_closing = false;
  }
  m_graph->Run();
  return S_OK;
}

void CFilePlayer::ReleaseGraph() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    // From here QueueSample adds nothing, so the queues stay empty while the source winds down.
    // The lock is let go before the graph is reset, because the source's thread may need it in
    // QueueSample or Queued in order to finish.
    m_closing = true;
    ReleaseAll(m_videoQueue);
    ReleaseAll(m_audioQueue);
  }
  // Wakes a reader still waiting in GetNextSample, which then sees m_closing and returns E_FAIL.
  m_sampleEvent.Set();
  // The source's thread ends before the callbacks it calls go.
  m_graph.reset();
  if (m_audioCallback) {
    m_audioCallback->Release();
    m_audioCallback = nullptr;
  }
  // Cleared after the graph is gone, since its thread could still report an end of stream until
  // then.
  m_restart = false;
  m_mtVideo = AM_MEDIA_TYPE{};
  m_mtAudio = AM_MEDIA_TYPE{};
  m_videoFormat.clear();
  m_audioFormat.clear();
}

HRESULT CreateFilePlayer(IFilePlayer** out) {
  if (!out) return E_POINTER;
  auto* player = new (std::nothrow) CFilePlayer();
  if (!player) return E_OUTOFMEMORY;
  player->AddRef();
  *out = player;
  return S_OK;
}
