// CNetDevice: connection, the base's stream threads, frame delivery and the HTTP wrappers.
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "common/base64.h"
#include "devbase/connect_cut.h"
#include "devbase/net_device.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/socket_io.h"
#include "platform/thread.h"

namespace {

using platform::CopyText;

// True when the field of size bytes does not hold text as CopyText would store it (cut to fit).
bool Differs(const char* field, size_t size, const char* text) {
  const size_t n = ::strnlen(text, size - 1);
  return ::strnlen(field, size) != n || std::memcmp(field, text, n) != 0;
}

// CopyText, writing nothing when the field already holds the (cut) text.
void StoreIfChanged(char* field, size_t size, const std::string& text) {
  if (Differs(field, size, text.c_str())) CopyText(field, size, text);
}

// Taken around every change of an object's terminate flag that must not cross another: a Connect
// lowering the flag it raised itself, and a Disconnect raising it for good. Brief and shared by
// all objects.
std::mutex g_terminateLock;

// Pause after a failed round of the video thread or a failed audio connect.
constexpr uint32_t kRetryPauseMs = 3000;
// How often a paused video thread looks at the pause flag again.
constexpr uint32_t kPausePollMs = 100;
// The time a stream thread gets to leave its loop before Disconnect reports it.
constexpr uint32_t kVideoStopReportMs = 20000;
constexpr uint32_t kAudioStopReportMs = 10000;
constexpr int kMinVideoRecvBuffer = 518400;
// How often the base's silence watch looks while it has nothing to watch (no stream, or the video
// thread between rounds), and how long past the limit it leaves a driver's own report to come first.
constexpr uint32_t kSilenceWatchPollMs = 100;
constexpr uint32_t kSilenceWatchGraceMs = 500;

}  // namespace

CNetDevice::StreamThreadsEnded CNetDevice::EndStreamThreadsForConnect(const netdev::ConnectInFlight& inFlight,
                                                                      const std::function<bool()>& audioMoves) {
  if (OnObjectThread()) return {};
  bool videoRuns, audioRuns;
  {
    std::lock_guard<std::mutex> threads(m_threadLock);
    videoRuns = m_hMainThread.joinable();
    audioRuns = m_hAudioThread.joinable();
  }
  if (!videoRuns && !(audioRuns && audioMoves && audioMoves())) return {};
  std::thread video, audio;
  {
    std::lock_guard<std::mutex> threads(m_threadLock);
    std::lock_guard<std::mutex> g(g_terminateLock);
    if (m_bTerminate) return {};  // a Disconnected object stays so
    m_bTerminate = 1;
    // Joined without the handle lock, which a Disconnect inside a thread's own callback takes; a
    // Disconnect on another thread waits for this Connect instead (WaitForCutConnects).
    video = std::move(m_hMainThread);
    audio = std::move(m_hAudioThread);
  }
  m_stopEvent.Set();
  {
    std::lock_guard<std::mutex> g(m_sockLock);
    platform::ShutdownSocket(m_sockVideo);
    platform::ShutdownSocket(m_sockAudio);
  }
  // A driver's stream request may be waiting on one of them.
  m_exchangeSockets.ShutdownAll();
  const StreamThreadsEnded ended{video.joinable(), audio.joinable()};
  JoinStreamThread(video, m_videoDone, kVideoStopReportMs, "video");
  JoinStreamThread(audio, m_audioDone, kAudioStopReportMs, "audio");
  CloseStreamSocket(&m_sockVideo);
  CloseStreamSocket(&m_sockAudio);
  inFlight.RestartDeadline();
  std::lock_guard<std::mutex> g(g_terminateLock);
  // A Disconnect meanwhile has cut this Connect: the flag stays up for good.
  if (inFlight.Disconnected()) return {};
  m_bTerminate = 0;
  m_stopEvent.Reset();
  m_exchangeSockets.Reset();
  return ended;
}

void CNetDevice::RestartStreamThreads(StreamThreadsEnded ended, const netdev::ConnectInFlight& inFlight) {
  if (!ended.video && !ended.audio) return;
  std::lock_guard<std::mutex> g(m_threadLock);
  // As StartRecieve would; a Disconnect meanwhile ended the object for good: nothing starts again.
  if (!inFlight.Disconnected()) StartStreamThreads(ended.video, ended.audio);
}

HRESULT CNetDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user,
                            char* password, int streamNumber, CODEC_TYPE codec, char* model) {
  netdev::ConnectInFlight inFlight(*this);
  // The audio thread and the drivers' own threads read the address, port and login without the
  // main lock: a Connect to another device (or with another login or camera id) while they run
  // moves them. The main lock is free while no video thread runs, so the values are compared
  // under it.
  auto valuesMove = [&] {
    if (!hostContext || !address) return false;
    platform::AutoLock main(m_csMain);
    const bool useDefaults = !user || !user[0];
    const char* newUser = useDefaults ? m_szDefaultUser : user;
    const char* newPassword = useDefaults ? m_szDefaultPassword : (password ? password : "");
    return Differs(m_szAddress, sizeof m_szAddress, address) || m_nCameraID != cameraId || m_nHttpPort != port ||
           LoadAudioPort(m_AudioParams) != port || Differs(m_szUser, sizeof m_szUser, newUser) ||
           Differs(m_szPassword, sizeof m_szPassword, newPassword) ||
           (model && HostModelText() != model);
  };
  const StreamThreadsEnded ended = EndStreamThreadsForConnect(inFlight, valuesMove);
  // The video thread has ended (or the object's own thread connects again, with the values it
  // holds): the comparison does not wait for it.
  const bool readersEnded = !OnObjectThread() && valuesMove() && EndConnectionReaders();
  platform::AutoLock main(m_csMain);

  const HRESULT hr = [&]() -> HRESULT {
    LoadDefStreamsPropsFromeINIFile(cameraId);
    m_bConnected = 0;
    if (!hostContext) return E_FAIL;
    SetHostContext(hostContext);
    if (!address) return E_FAIL;

    // Copies first: the reconnect passes this object's own members back in.
    const bool useDefaults = !user || !user[0];
    const std::string userText = useDefaults ? m_szDefaultUser : user;
    const std::string passwordText = useDefaults ? m_szDefaultPassword : (password ? password : "");
    const std::string addressText = address;
    // The video thread's reconnect passes the same values back in while the audio thread reads
    // them: only what changed is written.
    StoreIfChanged(m_szUser, sizeof m_szUser, userText);
    StoreIfChanged(m_szPassword, sizeof m_szPassword, passwordText);
    if (m_nCameraID != cameraId) m_nCameraID = cameraId;
    StoreIfChanged(m_szAddress, sizeof m_szAddress, addressText);
    if (model) SetHostModelText(model);

    char resolved[sizeof m_szIPAddr] = "";
    SockResolveHost(m_szAddress, resolved);
    StoreIfChanged(m_szIPAddr, sizeof m_szIPAddr, resolved);
    if (m_nHttpPort != port) m_nHttpPort = port;
    {
      std::lock_guard<std::mutex> g(m_targetLock);
      m_target = {m_szAddress, m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword, m_nCameraID};
    }
    if (LoadAudioPort(m_AudioParams) != port) StoreAudioPort(m_AudioParams, port);
    if (m_VideoParams.port != port) StoreVideoPort(m_VideoParams, static_cast<int32_t>(port));

    // A reconnect runs this on the stream thread while the host may read the record, and an RTSP
    // client's thread may store into it (DeliverData): it is read and written relaxed.
    CODEC_TYPE defaultCodec = CODEC_UNKNOWN;
    int defaultWidth = 0, defaultHeight = 0;
    GetDefaultVideoProps(&defaultCodec, &defaultWidth, &defaultHeight);
    StoreVideoCodec(m_VideoParams, defaultCodec);
    StoreVideoSize(m_VideoParams, defaultWidth, defaultHeight);
    // The fields the host copies plainly are written only when they change: the reconnect's
    // values are the ones already there.
    auto& header = m_VideoParams.vih.bmiHeader;
    if (header.biBitCount != 24) header.biBitCount = 24;
    if (header.biPlanes != 1) header.biPlanes = 1;
    if (header.biSize != sizeof(BITMAPINFOHEADER)) header.biSize = sizeof(BITMAPINFOHEADER);
    StoreVideoFrameInterval(m_VideoParams, kDefaultFrameInterval);

    // The member holds the Base64 of at most 63 + 1 + 63 characters: 172 of its 256 bytes.
    char auth[sizeof m_szBase64Auth];
    Base64EncodeCredentials(m_szUser, m_szPassword, auth);
    StoreIfChanged(m_szBase64Auth, sizeof m_szBase64Auth, auth);

    if (const int32_t index = streamNumber < 1 ? 0 : streamNumber - 1; m_VideoParams.streamIndex != index)
      m_VideoParams.streamIndex = index;
    char identified[64] = "";
    // The video thread reconnects through here, and the host may Disconnect from another thread: a
    // Disconnect meanwhile ends it between the steps (its exchanges fail at once too, but a step
    // must not begin the next one).
    auto stopping = [&] { return (m_bTerminate && OnObjectThread()) || inFlight.Cut(); };
    HRESULT id = CheckIPCamModel(m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword, identified);
    if (stopping()) return E_FAIL;
    m_bConnected = 1;
    if (id == 0 || id == 1) GetStreamProps(&m_VideoParams, &m_AudioParams);
    if (stopping()) {
      m_bConnected = 0;
      return E_FAIL;
    }

    // A Connect while the stream runs reads what the stream thread stores with the frames.
    if (netdev_detail::LoadRelaxed(m_VideoParams.vih.AvgTimePerFrame) == 0)
      StoreVideoFrameInterval(m_VideoParams, kDefaultFrameInterval);
    GetDefaultVideoProps(&defaultCodec, &defaultWidth, &defaultHeight);
    VideoFormat format = LoadVideoFormat(m_VideoParams);
    if (!IsPictureSize(format.width, format.height)) StoreVideoSize(m_VideoParams, defaultWidth, defaultHeight);
    if (format.codec < 0) StoreVideoCodec(m_VideoParams, defaultCodec);
    if (LoadVideoFormat(m_VideoParams).codec == CODEC_UNKNOWN) StoreVideoCodec(m_VideoParams, codec);
    format = LoadVideoFormat(m_VideoParams);
    StoreVideoBitmap(m_VideoParams, FourCCForCodec(format.codec), BitmapImageSize(format.width, format.height));

    // A driver refuses the connection by clearing the flag or by failing its hook.
    if (FAILED(AfterConnect()) || stopping()) m_bConnected = 0;
    return m_bConnected ? S_OK : E_FAIL;
  }();

  RestartStreamThreads(ended, inFlight);
  if (readersEnded && !inFlight.Disconnected()) StartConnectionReaders();
  return hr;
}

HRESULT CNetDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  // Nothing streams for an object no host has connected: its threads would report to no context,
  // and the video thread would hold the main lock the host's Connect then waits for.
  if (!HostConnected()) return E_FAIL;
  SetHostCallbacks(data, status);
  std::lock_guard<std::mutex> g(m_threadLock);
  StartStreamThreads(true, true);
  return S_OK;
}

void CNetDevice::StartStreamThreads(bool video, bool audio) {
  // Read once, before the video thread exists: its reconnect runs the driver's AfterConnect,
  // which sets the mask again.
  const ULONG mask = m_dwStreamThreadType;
  // A thread that already runs (or has ended but is not joined yet) is not started twice.
  if (video && (mask & 1) && !m_hMainThread.joinable()) {
    m_videoDone.Reset();
    m_hMainThread = std::thread(&CNetDevice::MainProc, this);
  }
  if (audio && (mask & 2) && m_bUseAudio && !m_hAudioThread.joinable()) {
    m_audioDone.Reset();
    m_hAudioThread = std::thread(&CNetDevice::AudioRecvThrd, this);
  }
}

unsigned CNetDevice::MainProc(CNetDevice* d) {
  d->m_videoThreadId = std::this_thread::get_id();
  platform::SetCurrentThreadName("netdev-video");
  {
    platform::AutoLock main(d->m_csMain);
    // Whether the rounds since the last restart of the silence watch are one stream.
    bool streaming = false;
    while (!d->m_bTerminate) {
      // Paused: no socket is opened; look again shortly.
      if (d->m_bPauseVideo) {
        streaming = false;
        d->m_stopEvent.Wait(kPausePollMs);
        continue;
      }
      const unsigned begun = d->ConnectsBegunHere();
      const uint64_t pictures = d->m_gateHandedOn;
      int code = d->CheckDeviceAlive();
      if (code == 0) code = d->BeforeVideoStreaming(d->m_sockVideo);
      if (code == 0) {
        if (d->m_bPauseVideo) continue;
        if (d->m_bTerminate) break;
        // The stream's silence limit runs from its first read, and on across the rounds of a
        // driver whose StreamingVideoData returns after each of its own: only pictures restart it.
        if (!streaming) d->m_pictureWatch.Restart();
        streaming = true;
        d->m_inStreamingRound = true;
        code = d->StreamingVideoData(d->m_sockVideo);
        d->m_inStreamingRound = false;
        if (code == 0 && !(d->m_pictureWatch.Passed() && !d->m_bTerminate && !d->m_bPauseVideo)) {
          // A round that brought the host no picture over connections of its own (a picture a
          // connection, refused as too big or not whole) books them as a failed attempt does and
          // waits for the object's turn, with no status until the silence limit: a camera whose
          // every answer is refused is asked about once a second, not hundreds of times.
          const unsigned made = d->ConnectsBegunHere() - begun;
          if (made > 0 && d->m_gateHandedOn == pictures) {
            const unsigned cuts = d->m_retryPace.Cuts();
            d->m_retryPace.Failed(made);
            d->m_retryPace.Wait(cuts, [d] { return d->m_bTerminate != 0 || d->m_bPauseVideo != 0; });
          }
          continue;
        }
        if (code == 0) {
          code = NETDEV_STATUS_NO_DATA;
          NETDEV_LOGW("%s: no picture for %u ms: the stream is lost", d->m_szDeviceName,
                      d->m_pictureWatch.LimitMs());
        }
      }
      streaming = false;
      d->m_bConnected = 0;
      if (d->m_bTerminate) break;
      if (d->HostConnected()) d->HostStatus(code);
      // Every failed round pauses, reported or not, so a refusing device is not hammered, and the
      // next one waits for the object's turn, which the round's connections and those of the
      // object's other loops have booked.
      const unsigned cuts = d->m_retryPace.Cuts();
      d->m_retryPace.Failed(d->ConnectsBegunHere() - begun);
      d->m_stopEvent.Wait(kRetryPauseMs);
      d->m_retryPace.Wait(cuts, [d] { return d->m_bTerminate != 0; });
    }
  }
  d->m_videoThreadId = std::thread::id();
  d->m_videoDone.Set();
  return 0;
}

unsigned CNetDevice::AudioRecvThrd(CNetDevice* d) {
  d->m_audioThreadId = std::this_thread::get_id();
  platform::SetCurrentThreadName("netdev-audio");
  {
    platform::AutoLock audio(d->m_csAudio);
    while (!d->m_bTerminate) {
      d->CloseStreamSocket(&d->m_sockAudio);
      const unsigned begun = d->ConnectsBegunHere();
      bool failed = true;
      if (d->OpenStreamSocket(&d->m_sockAudio, LoadAudioPort(d->m_AudioParams), 0) &&
          d->BeforeAudioStreaming(d->m_sockAudio) == 0) {
        if (d->m_bTerminate) break;
        failed = d->StreamingAudioData(d->m_sockAudio) != 0;
      }
      if (d->m_bTerminate) break;
      // A refused connect, a refused request or an ended stream: pause before the next round; a
      // failed one also waits for the object's turn (as the video thread's does).
      const unsigned cuts = d->m_retryPace.Cuts();
      if (failed) d->m_retryPace.Failed(d->ConnectsBegunHere() - begun);
      d->m_stopEvent.Wait(kRetryPauseMs);
      if (failed) d->m_retryPace.Wait(cuts, [d] { return d->m_bTerminate != 0; });
    }
  }
  d->m_audioThreadId = std::thread::id();
  d->m_audioDone.Set();
  return 0;
}

void CNetDevice::CloseStreamSocket(SOCKET* sock) {
  std::lock_guard<std::mutex> g(m_sockLock);
  SockClose(sock);
}

bool CNetDevice::OpenStreamSocket(SOCKET* sock, int port, int rcvBufSize) {
  SOCKET s = SockCreate(1, rcvBufSize);
  {
    std::lock_guard<std::mutex> g(m_sockLock);
    *sock = s;
    // Disconnect may have shut the old socket down before this one existed.
    if (m_bTerminate) platform::ShutdownSocket(s);
  }
  // A shutdown before connect() has no effect on Linux, so look at the flag once more after it.
  if (s != INVALID_SOCKET && SockTryConnect(s, m_szIPAddr, port) == 1 && !m_bTerminate) return true;
  CloseStreamSocket(sock);
  return false;
}

int CNetDevice::CheckDeviceAlive() {
  if (!m_bConnected) {
    platform::AutoLock main(m_csMain);
    // The whole text, not the field's first 31 characters: a driver choosing from a word of it
    // chooses again what the host's Connect chose.
    std::string model = HostModelText();
    HRESULT hr = Connect(This(), m_szAddress, m_nCameraID, m_nHttpPort, m_szUser, m_szPassword,
                         m_VideoParams.streamIndex + 1, m_VideoParams.codec, model.data());
    if (FAILED(hr)) return NETDEV_STATUS_CONNECT_FAILED;
  }
  if (m_dwStreamThreadType) {
    platform::AutoLock main(m_csMain);
    CloseStreamSocket(&m_sockVideo);
    const auto& bmi = m_VideoParams.vih.bmiHeader;
    const long long frameBytes = static_cast<long long>(bmi.biWidth) * bmi.biHeight * 3 / 2;
    const int rcvBuf = static_cast<int>(std::clamp<long long>(frameBytes, kMinVideoRecvBuffer, 1 << 30));
    if (!OpenStreamSocket(&m_sockVideo, m_VideoParams.port, rcvBuf)) {
      m_bConnected = 0;
      return NETDEV_STATUS_CONNECT_FAILED;
    }
  }
  return 0;
}

void CNetDevice::DeliverData(CODEC_TYPE codec, ULONG frameType, LONG length, int frameRate, int width,
                             int height, char* data) {
  const HostCallbacks host = Callbacks();
  // What the gate drops leaves the stored format as the last picture made it.
  if (host.data && !PassGate(codec, frameType, length, width, height, data)) return;
  if (frameType == FRAME_AUDIO) {
    StoreAudioCodec(m_AudioParams, codec);
    netdev_detail::StoreRelaxed(m_DefaultAudioCodec, codec);
  } else if (frameType != FRAME_EVENT) {
    StoreVideoCodec(m_VideoParams, codec);
    StoreVideoSize(m_VideoParams, width, height);
    int w = width, h = height;
    bool changed = false;
    int channel = 0;
    {
      std::lock_guard<std::mutex> g(m_defaultsLock);
      if ((codec != m_DefaultCodec || width != m_nDefaultWidth || height != m_nDefaultHeight) &&
          IsValidVideoSize(&w, &h, false)) {
        m_DefaultCodec = codec;
        m_nDefaultWidth = width;
        m_nDefaultHeight = height;
        changed = true;
      }
      channel = m_defaultsChannel;
    }
    if (changed) SetDefStreamsPropsToINIFile(channel);
  }
  if (host.data) host.data(host.context, codec, frameType, length, frameRate, width, height, data);
}

void CNetDevice::SetPictureSilenceLimit(uint32_t ms) {
  m_pictureWatch.SetLimit(ms);
  std::lock_guard<std::mutex> g(m_watchLock);
  if (m_watchArmed) StartSilenceWatchLocked();
}

void CNetDevice::StartSilenceWatchLocked() {
  if (m_pictureWatch.LimitMs() == platform::kInfinite || m_watchThread.joinable()) return;
  m_watchStop.Reset();
  m_watchThread = std::thread(&CNetDevice::SilenceWatchProc, this);
}

void CNetDevice::JoinSilenceWatch() {
  std::thread watch;
  {
    std::lock_guard<std::mutex> g(m_watchLock);
    // The watch's own status callback disconnecting: the host's next Disconnect or the release
    // joins it.
    if (m_watchThread.get_id() == std::this_thread::get_id()) return;
    watch = std::move(m_watchThread);
  }
  if (watch.joinable()) watch.join();
}

void CNetDevice::SilenceWatchProc(CNetDevice* d) {
  d->m_watchThreadId = std::this_thread::get_id();
  platform::SetCurrentThreadName("netdev-watch");
  using Clock = platform::Deadline::Clock;
  // Asleep until the silence could have passed: while pictures flow it looks about once a limit.
  uint32_t waitMs = kSilenceWatchPollMs;
  while (!d->m_watchStop.Wait(waitMs)) {
    waitMs = kSilenceWatchPollMs;
    const uint32_t limit = d->m_pictureWatch.LimitMs();
    if (!d->m_watchArmed || d->m_bTerminate || d->m_bPauseVideo || limit == platform::kInfinite) continue;
    // The video thread between rounds (connecting, pausing after a failed one) reports itself.
    if (d->m_videoThreadId.load() != std::thread::id() && !d->m_inStreamingRound) continue;
    const Clock::time_point heard =
        std::max(d->m_pictureWatch.Since(), Clock::time_point(Clock::duration(d->m_lastStatusAt.load())));
    const Clock::time_point due = heard + std::chrono::milliseconds(uint64_t{limit} + kSilenceWatchGraceMs);
    if (const Clock::time_point now = Clock::now(); now < due) {
      waitMs = static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
      continue;
    }
    NETDEV_LOGW("%s: no picture for %u ms: the stream is lost", d->m_szDeviceName, limit);
    d->HostStatus(d->m_silenceStatus);
  }
  d->m_watchThreadId = std::thread::id();
}

void CNetDevice::JoinStreamThread(std::thread& thread, platform::Event& done, uint32_t limitMs,
                                  const char* name) {
  if (!thread.joinable()) return;
  // A thread cannot wait for itself (a driver calling Disconnect from its own stream code): the
  // terminate flag ends it, and the destructor's Disconnect on the host's thread joins it.
  if (thread.get_id() == std::this_thread::get_id()) return;
  if (!done.Wait(limitMs))
    NETDEV_LOGW("%s: the %s thread is still running %u ms after Disconnect; waiting for it", m_szDeviceName,
                name, limitMs);
  thread.join();
}

netdev::ConnectDeadline CNetDevice::ConnectLimit() const { return {kDefaultSockTimeoutMs, 3}; }

void CNetDevice::ShutConnectExchanges() { m_exchangeSockets.ShutdownAll(); }

void CNetDevice::OpenConnectExchanges() { m_exchangeSockets.Reset(); }

void CNetDevice::WaitStreamThreadLeft(platform::Event& done, uint32_t limitMs, const char* name) {
  if (done.Wait(limitMs)) return;
  NETDEV_LOGW("%s: the %s thread is still running %u ms after Disconnect; waiting for it", m_szDeviceName, name,
              limitMs);
  done.Wait();
}

void CNetDevice::RequestObjectStop() {
  {
    // Together, so a Connect that raised the flag for a moment sees the cut before lowering it.
    std::lock_guard<std::mutex> g(g_terminateLock);
    m_bTerminate = 1;
    netdev::CutConnects(*this);
  }
  m_stopEvent.Set();
  m_watchArmed = false;
  m_watchStop.Set();
  {
    // Wake blocked receives; the descriptors stay open until their threads are gone.
    std::lock_guard<std::mutex> g(m_sockLock);
    platform::ShutdownSocket(m_sockVideo);
    platform::ShutdownSocket(m_sockAudio);
  }
  // The HTTP connection is one of them.
  m_exchangeSockets.ShutdownAll();
}

void CNetDevice::StopObjectThreads() {
  bool running;
  {
    std::lock_guard<std::mutex> g(m_threadLock);
    running = m_hMainThread.joinable() || m_hAudioThread.joinable();
  }
  {
    std::lock_guard<std::mutex> g(m_watchLock);
    running = running || m_watchThread.joinable();
  }
  if (running) CNetDevice::Disconnect();
}

bool CNetDevice::OnObjectThread() const {
  const std::thread::id self = std::this_thread::get_id();
  return m_videoThreadId.load() == self || m_audioThreadId.load() == self || m_watchThreadId.load() == self;
}

void CNetDevice::Disconnect() {
  CNetDevice::RequestObjectStop();
  // On one of the object's own stream threads (the host stopping from inside a callback) no stream
  // thread is waited for: the thread cannot wait for itself, and the other one may be inside a
  // callback of its own that waits for this one. The host's Disconnect, Connect or release on its
  // own thread joins them.
  if (!OnObjectThread()) {
    std::thread video, audio;
    {
      std::lock_guard<std::mutex> threads(m_threadLock);
      video = std::move(m_hMainThread);
      audio = std::move(m_hAudioThread);
    }
    // Joined without the handle lock: a Disconnect inside a thread's callback at this moment takes
    // it, and the thread would never return to be joined.
    JoinStreamThread(video, m_videoDone, kVideoStopReportMs, "video");
    JoinStreamThread(audio, m_audioDone, kAudioStopReportMs, "audio");
    // Another host thread's Disconnect or Connect may hold the handles and be joining them: no
    // callback comes after this one returns either.
    WaitStreamThreadLeft(m_videoDone, kVideoStopReportMs, "video");
    WaitStreamThreadLeft(m_audioDone, kAudioStopReportMs, "audio");
    JoinSilenceWatch();
  }
  // A Connect on another thread meets the shut sets until it has returned.
  netdev::WaitForCutConnects(*this);
  if (!m_hMainThread.joinable()) CloseStreamSocket(&m_sockVideo);
  if (!m_hAudioThread.joinable()) CloseStreamSocket(&m_sockAudio);
  platform::AutoLock http(m_csHttp);
  m_HttpConnection.CloseSocket();
  // A Disconnect from inside a callback leaves its thread running until the callback returns;
  // the set stays shut until that thread is joined.
  if (!m_hMainThread.joinable() && !m_hAudioThread.joinable()) m_exchangeSockets.Reset();
}

// ---- HTTP wrappers ----

int CNetDevice::OpenHttpConnection() {
  return m_HttpConnection.Connect(m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword) == 1 ? 1 : 0;
}

int CNetDevice::SendHttpRequest(char* request, int withAuth) {
  return m_HttpConnection.SendHttpRequest(request, withAuth) == 1 ? 1 : 0;
}

int CNetDevice::GetHttpResponse(unsigned* received, unsigned* status, char* buffer, unsigned size,
                                int timeoutMs) {
  // The helper leaves status alone when it is not connected; so does this wrapper.
  int st = status ? static_cast<int>(*status) : 0;
  int r = m_HttpConnection.GetHttpResponse(received, &st, buffer, size, timeoutMs);
  if (status) *status = static_cast<unsigned>(st);
  return r == 1 ? 1 : 0;
}

int CNetDevice::AdvHttpOperation(int withAuth, char* request, unsigned size, unsigned* received,
                                 unsigned* status, char** buffer, int timeoutMs) {
  platform::AutoLock http(m_csHttp);
  if (!buffer) return 0;
  if (!OpenHttpConnection()) return 0;
  if (!SendHttpRequest(request, withAuth)) return 0;
  return GetHttpResponse(received, status, *buffer, size, timeoutMs);
}
