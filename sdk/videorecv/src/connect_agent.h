// CConnectAgent: one live channel of a session (the video handle). Receives the recorder's video
// (and, while sound is on, audio) packets on threads of its own, reassembles frames, hands each to
// the stream hook and queues it for the play threads, and re-establishes lost connections.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_player.h"
#include "klep.h"
#include "klep_socket.h"
#include "recorder.h"
#include "use_count.h"
#include "video_render.h"
#include "platform/msg_target.h"
#include "platform/sync.h"
#include "videorecv_sdk.h"

namespace videorecv {

class CEquipSession;
class CConnectAgent;
class SessionNotifier;

// What the per-connection parameter commands reach through a video handle.
struct AgentParam {
  CEquipSession* session;
  CConnectAgent* agent;
};

struct VideoFrameBuffer {
  uint8_t frameType;
  uint32_t length;
  uint32_t frameNumber;
  uint32_t seconds;
  uint32_t microseconds;
  uint8_t data[kFrameDataMax];
};

struct AudioFrameBuffer {
  uint32_t sequence;
  uint32_t length;
  uint32_t seconds;
  uint32_t microseconds;
  uint8_t data[kAudioBufferDataMax];
};

// A fixed set of buffers moving between a free list and a filled list; each buffer is on exactly
// one list or held by exactly one thread.
template <typename T>
class BufferQueue {
 public:
  explicit BufferQueue(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      m_owned.push_back(std::make_unique<T>());
      m_free.push_back(m_owned.back().get());
    }
  }
  // A free buffer, cleared; waits in 5 ms steps while there is none. NULL once halt is set.
  T* TakeFree(const std::atomic<bool>& halt) {
    std::unique_lock<std::mutex> g(m_lock);
    while (m_free.empty()) {
      if (halt.load()) return nullptr;
      m_changed.wait_for(g, std::chrono::milliseconds(5));
    }
    if (halt.load()) return nullptr;
    T* b = m_free.front();
    m_free.pop_front();
    g.unlock();
    std::memset(static_cast<void*>(b), 0, sizeof(T));
    return b;
  }
  // The oldest filled buffer, waiting up to ms; NULL when none came.
  T* TakeFilled(uint32_t ms) {
    std::unique_lock<std::mutex> g(m_lock);
    if (!m_changed.wait_for(g, std::chrono::milliseconds(ms), [this] { return !m_filled.empty(); })) return nullptr;
    T* b = m_filled.front();
    m_filled.pop_front();
    return b;
  }
  void PutFree(T* b) { Put(m_free, b); }
  void PutFilled(T* b) { Put(m_filled, b); }
  void Wake() { m_changed.notify_all(); }
  size_t FreeCount() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_free.size();
  }
  size_t Total() const { return m_owned.size(); }

 private:
  void Put(std::deque<T*>& list, T* b) {
    if (!b) return;
    {
      std::lock_guard<std::mutex> g(m_lock);
      list.push_back(b);
    }
    m_changed.notify_all();
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<T*> m_free;
  std::deque<T*> m_filled;
  std::vector<std::unique_ptr<T>> m_owned;
};

class CConnectAgent : private RenderHost {
 public:
  static constexpr int kBufferCount = 30;
  static constexpr uint32_t kReadTimeoutMs = 30000;

  // Copies the session's login record; allocates all buffers.
  CConnectAgent(int32_t channel, HWND videoWindow, CEquipSession* session, uint8_t codecMode);
  // Stop, then frees everything.
  ~CConnectAgent();
  CConnectAgent(const CConnectAgent&) = delete;
  CConnectAgent& operator=(const CConnectAgent&) = delete;

  // Starts the video receive and play threads; connect state 1. Returns 1.
  int Start();
  // Ends every thread (stop flag, sockets shut down, then joined without any lock held). Returns
  // 0. Idempotent. On one of the connection's own threads that thread is not joined: whoever
  // deletes the connection does that (DeleteAgent).
  int Stop();
  // The stop flag and the wake-ups of Stop, without waiting for anything.
  void RequestStop();
  bool StopRequested() const { return m_stop.load(); }
  // True on one of the connection's threads (inside a stream or session hook, say).
  bool OnOwnThread();

  int32_t GetConnectState() const { return m_connectState.load(); }
  int SetStreamHook(PFN_PK_STREAM_HOOK hook, void* user);
  int ClearStreamHook() { return SetStreamHook(nullptr, nullptr); }
  int SetPicHook(PFN_PK_PIC_HOOK hook, void* user);
  // Resets the hook only; its user value stays.
  int ClearPicHook();
  int SetOsdHook(PFN_PK_OSD_HOOK hook, void* user);
  int ClearOsdHook() { return SetOsdHook(nullptr, nullptr); }
  void SetDeviceName(const char* name);
  std::string DeviceName();
  int SetVideoWnd(HWND window);
  // PK_ShowVideoII: the second display on window (on and a window), else none. Returns 1.
  int ShowSecondWindow(HWND window, int on);
  // PK_DisplayVideoInfo: the info text, and whether the statistics line is shown. Returns 1.
  int SetInfoText(const char* text, int on);
  // PK_Snapshot: the picture shown now, written by the play thread after its next frame (JPEG when
  // path contains ".jpg", else BMP); 1 when written within 60 s. 0 at once while another is pending,
  // on the play thread itself (inside the OSD hook), for a path over 455 characters, without a
  // surface, or when the connection stops meanwhile.
  int Snapshot(const char* path);

  // Sound on starts the audio receive and play threads; off ends them. Returns 1.
  int SetAudioOn(int on);
  int StartAudio();
  int StopAudio();
  // The player's volume (low 16 bits left, high 16 right); 0 while sound is off or without a device.
  uint32_t GetVolume();
  // Both channels (above 0xFFFF taken as 0xFFFF); 1 when the player's device took it, else 0.
  int SetVolume(uint32_t volume);

  AgentParam* Param() const { return m_param; }
  int32_t Channel() const { return m_channel; }
  uint8_t CodecMode() const { return m_codecMode; }
  CEquipSession* Session() const { return m_session; }
  int32_t VideoStateCode() const { return m_videoState.load(); }
  int32_t AudioStateCode() const { return m_audioState.load(); }
  bool Remote() const { return m_remote.load(); }
  bool AudioOff() const { return m_audioOff.load(); }
  PFN_PK_PIC_HOOK PicHook() const { return m_picHook.load(); }
  void* PicHookUser() const { return m_picUser.load(); }
  // The exported calls inside the connection now.
  UseCount& Uses() { return m_uses; }
  // Free video buffers now (for the tests' check that none is lost).
  size_t FreeVideoBuffers() { return m_video.FreeCount(); }

  // PK_StartRecord and PK_StopRecord; each file closed is reported with notification 9 while the
  // video window is a window.
  int StartRecord(const char* path);
  int StopRecord();
  // The picture size the recordings declare (the display's until it decodes a picture).
  void SetPictureSize(uint32_t width, uint32_t height);
  std::pair<uint32_t, uint32_t> PictureSize() const { return {m_pictureWidth.load(), m_pictureHeight.load()}; }

  // Reads size bytes (see the modes in the source) with a time-out of whole seconds, waited twice.
  int ReadSock(KlepSocket& socket, uint8_t* buffer, size_t size, uint32_t timeoutMs, int mode);

 private:
  void VideoRecvThread();
  void VideoPlayThread();
  void AudioRecvThread();
  void AudioPlayThread(const std::shared_ptr<CAudioPlayer>& player);
  // The snapshot service of the play thread, after a frame was rendered.
  void ServeSnapshot();
  void UpdateStatusLines(uint32_t update);
  // RenderHost.
  bool RemoteDevice() override { return m_remote.load(); }
  OsdCall OsdHook() override;
  bool Chinese() override { return m_info.nLanguage != 0; }
  void PictureSizeChanged(uint32_t width, uint32_t height) override { SetPictureSize(width, height); }
  const std::atomic<bool>& StopFlag() override { return m_stop; }
  void ConnectVideoServer(int attempts, bool reconnect);
  int ConnectAudioServer(int attempts);
  // The media address and port when the record asks for them, else the device's.
  void Target(char (&address)[17], uint16_t& port) const;
  void CallStreamHook(const uint8_t* data, uint32_t length, uint32_t type, uint32_t seconds, uint32_t micro,
                      uint32_t number);
  void RecordFrame(const uint8_t* data, uint32_t length, uint32_t number, uint8_t type);
  void ReportClosed(const CRecorder::Closed& closed);
  bool Halted(bool audio) const { return m_stop.load() || (audio && m_audioOff.load()); }
  // Moves a thread out of its member for a join, unless it is the calling thread.
  static std::thread TakeForJoin(std::thread& thread);
  // Joins a receive and a play thread (taken under the lock, joined without it), then closes the
  // socket the receive thread read unless that thread is the calling one.
  void EndThreads(std::thread& recv, std::thread& play, KlepSocket& socket);

  AgentParam* m_param = nullptr;
  CEquipSession* m_session;  // read by the exports only; the threads notify through m_notifier
  std::shared_ptr<SessionNotifier> m_notifier;
  int32_t m_channel;
  uint8_t m_codecMode;
  platform::WindowRef m_videoWindow;
  std::atomic<int32_t> m_connectState{0};
  std::atomic<bool> m_stop{false};
  PK_LoginInfo m_info{};
  std::atomic<bool> m_remote{true};
  KlepSocket m_videoSocket;
  KlepSocket m_audioSocket;
  std::atomic<int32_t> m_videoState{0};
  std::atomic<int32_t> m_audioState{0};
  std::atomic<bool> m_audioOff{true};
  std::atomic<bool> m_audioHalt{true};  // m_stop or m_audioOff: what the audio waits give up on
  BufferQueue<VideoFrameBuffer> m_video;
  BufferQueue<AudioFrameBuffer> m_audio;
  std::mutex m_hookLock;
  PFN_PK_STREAM_HOOK m_streamHook = nullptr;
  void* m_streamUser = nullptr;
  std::atomic<PFN_PK_PIC_HOOK> m_picHook{nullptr};
  std::atomic<void*> m_picUser{nullptr};
  PFN_PK_OSD_HOOK m_osdHook = nullptr;
  void* m_osdUser = nullptr;
  std::atomic<uint32_t> m_pictureWidth{1280};
  std::atomic<uint32_t> m_pictureHeight{1024};
  CRecorder m_recorder;
  std::mutex m_nameLock;
  char m_name[64] = {};
  // Start, Stop and the sound switch; the thread members change only under it, and it is never
  // held across a join (a hook may switch the sound while a Stop waits for the hook's thread).
  std::mutex m_threadLock;
  std::thread m_videoRecv, m_videoPlay, m_audioRecv, m_audioPlay;
  // While sound is on. The audio play thread holds its own reference, so a sound switch that does
  // not wait for that thread (one made on it, or a second at once) never frees it under the thread.
  std::shared_ptr<CAudioPlayer> m_player;  // under m_threadLock
  std::unique_ptr<CVideoRender> m_render;  // used by the play thread; its setters by any thread
  // One snapshot at a time: the caller sets the request, the play thread serves it and signals.
  std::mutex m_snapshotLock;
  std::atomic<bool> m_snapshotPending{false};
  std::atomic<bool> m_snapshotRequested{false};
  std::string m_snapshotPath;  // under m_snapshotLock
  int m_snapshotFd = -1;       // under m_snapshotLock
  platform::Event m_snapshotDone{true, false};
  UseCount m_uses;
};

// Deletes a connection that has left its session's list, once the exported calls inside it have
// returned (it is asked to stop first, so a waiting snapshot ends). Made on one of its own threads
// (a hook that disconnects or logs out), the deletion finishes on the joiner, since deleting it
// there would wait for the calling thread.
void DeleteAgent(CConnectAgent* agent);

}  // namespace videorecv
