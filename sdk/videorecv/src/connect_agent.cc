/*
 * Runs one channel's live picture and sound, each with a receiving and a playing thread joined by
 * a queue of reusable buffers. The receiver fills a free buffer from its socket, passes it to the
 * stream hook and the recorder, then queues it; the player shows or sounds it and gives it back.
 * Receivers log in again after a broken read. m_stop ends everything and m_audioHalt the sound
 * alone. Thread handles change hands under m_threadLock but are joined outside it, and since hooks
 * run on these threads, a connection is deleted through DeleteAgent.
 */
#include "connect_agent.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "equip_session.h"
#include "platform/log.h"
#include "platform/thread.h"
#include "play_pacing.h"
#include "sdk_env.h"

namespace videorecv {

CConnectAgent::CConnectAgent(int32_t channel, HWND videoWindow, CEquipSession* session, uint8_t codecMode)
    : m_session(session),
      m_notifier(session->Notifier()),
      m_channel(channel),
      m_codecMode(codecMode),
      m_videoWindow(videoWindow),
      m_video(kBufferCount),
      m_audio(kBufferCount),
      m_recorder(codecMode, [this] { return PictureSize(); }) {
  // The login record is copied, so the threads read their own address, user and password without
  // going back to the session.
  std::memcpy(&m_info, &session->Info(), sizeof m_info);
  m_render = std::make_unique<CVideoRender>(static_cast<RenderHost*>(this), codecMode);
  NETDEV_LOGD("construct CConnectAgent");
}

// Must not run on one of this connection's own threads: Stop leaves the calling thread unjoined,
// and destroying a joinable std::thread ends the process. DeleteAgent sees to that.
CConnectAgent::~CConnectAgent() {
  Stop();
  delete m_param;
  NETDEV_LOGD("destroy CConnectAgent");
}

int CConnectAgent::Start() {
  {
    std::lock_guard<std::mutex> g(m_threadLock);
    if (!m_param) m_param = new AgentParam{m_session, this};
    // m_stop is not cleared here, so a call after RequestStop starts nothing yet still returns 1.
    // A repeated call finds both handles joinable and keeps the running threads.
    if (m_stop.load()) return 1;
    // Set before the threads run: a hook of theirs may delete this connection as soon as the lock
    // is released, so nothing of it is touched after that.
    m_connectState = 1;
    if (!m_videoRecv.joinable()) m_videoRecv = std::thread([this] { VideoRecvThread(); });
    if (!m_videoPlay.joinable()) m_videoPlay = std::thread([this] { VideoPlayThread(); });
  }
  Env().Sleep(5);
  return 1;
}

std::thread CConnectAgent::TakeForJoin(std::thread& thread) {
  // The caller holds m_threadLock. Moving the handle out means that only one of several stopping
  // threads gets to join it; a thread's own handle stays put, because it cannot join itself.
  if (!thread.joinable() || thread.get_id() == std::this_thread::get_id()) return {};
  return std::move(thread);
}

bool CConnectAgent::OnOwnThread() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> g(m_threadLock);
  // A handle without a thread has the default id, which equals no running thread's id.
  for (const std::thread* t : {&m_videoRecv, &m_videoPlay, &m_audioRecv, &m_audioPlay})
    if (t->get_id() == self) return true;
  return false;
}

void CConnectAgent::RequestStop() {
  std::lock_guard<std::mutex> g(m_threadLock);
  // The flags are set before anything is woken; a thread woken earlier could find them clear and
  // go back to waiting. Nothing is joined here, so a hook on one of the connection's threads can
  // call this.
  m_stop = true;
  m_audioHalt = true;
  m_videoSocket.Shutdown();
  m_audioSocket.Shutdown();
  m_video.Wake();
  m_audio.Wake();
  // A snapshot waiting for the play thread gives up.
  m_snapshotDone.Set();
}

void CConnectAgent::EndThreads(std::thread& recv, std::thread& play, KlepSocket& socket) {
  std::thread r, p;
  {
    std::lock_guard<std::mutex> g(m_threadLock);
    r = TakeForJoin(recv);
    p = TakeForJoin(play);
  }
  // Joined without the lock: a thread on its way out may still be in a hook that calls a method
  // taking m_threadLock, and holding it here would deadlock.
  if (r.joinable()) r.join();
  if (p.joinable()) p.join();
  // The descriptor is closed only once the thread that reads it has ended.
  std::lock_guard<std::mutex> g(m_threadLock);
  // The handle is still joinable when the receiving thread itself is the caller, or when the sound
  // was started again during the join. The socket is then in use and stays open.
  if (!recv.joinable()) socket.Close();
}

int CConnectAgent::Stop() {
  RequestStop();
  EndThreads(m_videoRecv, m_videoPlay, m_videoSocket);
  StopAudio();
  // The recording ends last, after the threads that feed it have been joined, except for one that
  // is the caller.
  StopRecord();
  return 0;
}

int CConnectAgent::StartRecord(const char* path) {
  if (!path) return 0;
  CRecorder::Closed closed;
  const int started = m_recorder.Start(path, closed);
  ReportClosed(closed);
  return started;
}

int CConnectAgent::StopRecord() {
  CRecorder::Closed closed;
  m_recorder.Stop(closed);
  ReportClosed(closed);
  return 1;
}

void CConnectAgent::SetPictureSize(uint32_t width, uint32_t height) {
  m_pictureWidth = width;
  m_pictureHeight = height;
}

void CConnectAgent::RecordFrame(const uint8_t* data, uint32_t length, uint32_t number, uint8_t type) {
  // Both receiving threads come through here, the sound's with type 3. A frame can make the
  // recorder finish a file, which comes back in closed.
  CRecorder::Closed closed;
  m_recorder.WriteFrame(data, length, number, type, closed);
  ReportClosed(closed);
}

// Made without the recording lock, so the session hook may stop or restart the recording.
void CConnectAgent::ReportClosed(const CRecorder::Closed& closed) {
  for (const PK_RecordFileInfo& record : closed) {
    // Asked again for each record, since the hook called for one may destroy the window. Without a
    // window the record goes unreported.
    if (platform::IsWindow(m_videoWindow.Get())) m_notifier->NotifyRecordClosed(record);
  }
}

void DeleteAgent(CConnectAgent* agent) {
  if (!agent) return;
  // The stop comes before the wait, so that calls blocked inside the connection return and give up
  // their use of it.
  agent->RequestStop();
  // A thread of the connection, or one holding a use of it, would wait here for itself. The
  // waiting and deleting then go to the joiner, and this call returns while the object may still
  // exist.
  if (agent->OnOwnThread() || HeldByThisThread(agent)) {
    platform::HandToJoiner([agent] {
      agent->Uses().WaitIdle();
      delete agent;
    });
  } else {
    agent->Uses().WaitIdle();
    delete agent;
  }
}

int CConnectAgent::SetStreamHook(PFN_PK_STREAM_HOOK hook, void* user) {
  // Hook and user pointer change together under the lock, so a reader cannot pair a new hook with
  // the old pointer.
  std::lock_guard<std::mutex> g(m_hookLock);
  m_streamHook = hook;
  m_streamUser = user;
  return 1;
}

int CConnectAgent::SetPicHook(PFN_PK_PIC_HOOK hook, void* user) {
  m_picHook = hook;
  m_picUser = user;
  return 1;
}

int CConnectAgent::ClearPicHook() {
  m_picHook = nullptr;
  return 1;
}

int CConnectAgent::SetOsdHook(PFN_PK_OSD_HOOK hook, void* user) {
  std::lock_guard<std::mutex> g(m_hookLock);
  m_osdHook = hook;
  m_osdUser = user;
  return 1;
}

void CConnectAgent::SetDeviceName(const char* name) {
  std::lock_guard<std::mutex> g(m_nameLock);
  std::memset(m_name, 0, sizeof m_name);
  // Longer names are cut. The cleared last byte is never written, which keeps the text terminated
  // for DeviceName.
  if (name) std::strncpy(m_name, name, sizeof m_name - 1);
}

std::string CConnectAgent::DeviceName() {
  std::lock_guard<std::mutex> g(m_nameLock);
  return m_name;
}

int CConnectAgent::SetVideoWnd(HWND window) {
  m_videoWindow.Reset(window);
  m_render->SetTargetWindow(window);
  return 1;
}

int CConnectAgent::ShowSecondWindow(HWND window, int on) {
  m_render->ShowSecondWindow(window, on != 0);
  return 1;
}

int CConnectAgent::SetInfoText(const char* text, int on) {
  m_render->SetInfoText(text, on != 0);
  return 1;
}

OsdCall CConnectAgent::OsdHook() {
  std::lock_guard<std::mutex> g(m_hookLock);
  return {m_osdHook, m_osdUser};
}

// Hands the work to the play thread: the request is posted under m_snapshotLock, ServeSnapshot
// carries it out after the next rendered frame, and this thread waits for up to a minute. With no
// frame arriving in that time the result is 0.
int CConnectAgent::Snapshot(const char* path) {
  constexpr size_t kPathMax = 455;
  constexpr uint32_t kSnapshotWaitMs = 60000;
  if (!path || std::strlen(path) > kPathMax || m_stop.load()) return 0;
  {
    // The play thread could never serve a request made on itself.
    std::lock_guard<std::mutex> g(m_threadLock);
    if (m_videoPlay.get_id() == std::this_thread::get_id()) return 0;
  }
  bool idle = false;
  // One snapshot at a time: a second caller gets 0 at once instead of queueing.
  if (!m_snapshotPending.compare_exchange_strong(idle, true)) return 0;
  const bool jpeg = std::strstr(path, ".jpg") != nullptr;
  int fd = -1;
  // The BMP file is opened here, so a path that cannot be created fails without waiting for a
  // frame. A JPEG is passed on by path and has no descriptor.
  if (!m_render->CaptureSurface() ||
      (!jpeg && (fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644)) < 0)) {
    m_snapshotPending = false;
    return 0;
  }
  {
    std::lock_guard<std::mutex> g(m_snapshotLock);
    m_snapshotPath = path;
    m_snapshotFd = fd;
    // Once a stop is under way the event is left set; resetting it would lose the stop's wake-up
    // and make the wait run its full length.
    if (!m_stop.load()) m_snapshotDone.Reset();
    m_snapshotRequested = true;
  }
  // RequestStop sets the same event, so being woken is not enough: only a request that
  // ServeSnapshot has cleared counts as served.
  bool written = m_snapshotDone.Wait(kSnapshotWaitMs) && !m_snapshotRequested.load();
  {
    std::lock_guard<std::mutex> g(m_snapshotLock);
    // Withdrawn under the lock, so the play thread never writes into a closed file.
    m_snapshotRequested = false;
    if (m_snapshotFd >= 0) ::close(m_snapshotFd);
    m_snapshotFd = -1;
  }
  m_snapshotPending = false;
  return written ? 1 : 0;
}

void CConnectAgent::ServeSnapshot() {
  // The first test costs no lock on frames without a request. The second is needed because
  // Snapshot may have timed out and withdrawn the request in between.
  if (!m_snapshotRequested.load()) return;
  std::lock_guard<std::mutex> g(m_snapshotLock);
  if (!m_snapshotRequested.load()) return;
  if (m_snapshotPath.find(".jpg") != std::string::npos) {
    m_render->SaveJpeg(m_snapshotPath);
  } else {
    m_render->SaveBmp(m_snapshotFd);
  }
  m_snapshotRequested = false;
  m_snapshotDone.Set();
}

void CConnectAgent::CallStreamHook(const uint8_t* data, uint32_t length, uint32_t type, uint32_t seconds,
                                   uint32_t micro, uint32_t number) {
  PFN_PK_STREAM_HOOK hook;
  void* user;
  {
    std::lock_guard<std::mutex> g(m_hookLock);
    hook = m_streamHook;
    user = m_streamUser;
  }
  // Called outside the lock so that the hook may itself call SetStreamHook. A call already copied
  // out can therefore still reach the former hook after it was replaced.
  if (hook) hook(data, length, type, seconds, micro, number, user);
}

void CConnectAgent::Target(char (&address)[17], uint16_t& port) const {
  std::memset(address, 0, sizeof address);
  // The media address is used only when it is switched on, has a port and a text, and the login
  // option is non-zero; otherwise the device address is. The 17th byte stays zero and terminates a
  // full 16-character address.
  if (m_info.bUseMediaAddr && m_info.wMediaPort && m_info.nLoginOption && m_info.szMediaAddr[0]) {
    std::memcpy(address, m_info.szMediaAddr, 16);
    port = m_info.wMediaPort;
  } else {
    std::memcpy(address, m_info.szDeviceAddr, 16);
    port = m_info.wDevicePort;
  }
}

// Mode 0 returns after the first receive; modes 1 and 3 read on until size bytes. On failure (the
// second wait without data, a closed connection, an error) mode 1 returns 0 or -1, modes 0 and 3
// the bytes read so far. 0 at once when the connection is being stopped.
int CConnectAgent::ReadSock(KlepSocket& socket, uint8_t* buffer, size_t size, uint32_t timeoutMs, int mode) {
  if (!buffer || size == 0) return 0;
  // Whole seconds, waited twice: one deadline of twice the time-out for the whole packet, so a
  // recorder that trickles its bytes cannot hold one packet open for longer than a silent one.
  const platform::Deadline deadline = platform::Deadline::After(timeoutMs / 1000 * 1000 * 2);
  size_t total = 0;
  for (;;) {
    if (m_stop.load()) return 0;
    // A passed deadline counts as a time-out without touching the socket. A timeoutMs of 2500
    // allows 2500 / 1000 * 1000 * 2 = 4000 ms for the packet, and anything under 1000 allows none.
    platform::RecvResult r = deadline.Passed() ? platform::RecvResult{platform::RecvStatus::kTimedOut, 0}
                                               : socket.Recv(buffer + total, size - total, deadline);
    // Tested again because a stop shuts the socket down and so ends the receive. The 0 looks like
    // a time-out, so callers test their stop flag themselves; the sound's own halt is not looked
    // at here.
    if (m_stop.load()) return 0;
    if (!r.Ok()) {
      // The bytes read so far are given up, which leaves the stream out of step. Both receiving
      // threads answer a short count by connecting again.
      if (mode == 1) return r.status == platform::RecvStatus::kTimedOut ? 0 : -1;
      return static_cast<int>(total);
    }
    total += r.count;
    if (total >= size || mode == 0) return static_cast<int>(total);
  }
}

void CConnectAgent::ConnectVideoServer(int attempts, bool reconnect) {
  char address[17];
  uint16_t port = 0;
  Target(address, port);
  in_addr target{};
  // The flag is only ever cleared here, when the recorder's address lies in a local /24 network.
  if (inet_pton(AF_INET, address, &target) == 1 && OnLocalSlash24(target.s_addr)) m_remote = false;
  m_videoState = 1;
  m_notifier->Notify(PK_NOTIFY_VIDEO_CONNECTING, 0);
  // The pause after a failed connect grows by 4 s: 40 * 100 ms, then 80 * 100 ms. Eight failed
  // connects thus pause 4 + 8 + ... + 28 = 112 s in all, with none after the last. A login that
  // could not be sent pauses 2 s instead.
  uint32_t wait = 40;
  for (int attempt = 1; !m_stop.load() && attempt <= attempts; ++attempt, wait += 40) {
    if (m_videoSocket.Connect(address, port, kConnectLimitMs, &m_stop)) {
      Packet276 login = BuildLoginPacket(kLoginVideo, static_cast<uint32_t>(m_channel), m_info.szUserName,
                                         m_info.szPassword, 0, static_cast<uint32_t>(m_info.nLoginOption));
      if (m_videoSocket.SendAll(login.data(), login.size()) == static_cast<int>(login.size())) {
        NETDEV_LOGD("send userInfo to videoServer ok");
        // Connected here means that the login went out. A refusal shows up later, in the first
        // packet the receiving thread reads.
        m_videoState = 0;
        // A reconnected stream starts a new file; the first connection does not, or a recording
        // started before it would leave an empty file behind.
        if (reconnect) m_recorder.RequestNewFile();
        m_notifier->Notify(PK_NOTIFY_VIDEO_CONNECTED, 0);
        return;
      }
      m_videoSocket.Close();
      if (attempt == attempts || Env().SleepUnlessStopped(2000, m_stop)) break;
    } else {
      if (attempt == attempts || Env().SleepUnlessStopped(wait * 100, m_stop)) break;
    }
  }
  // The caller gets no result: VideoRecvThread goes on to read regardless, and a short read brings
  // it back here.
  m_videoState = 0;
  m_notifier->Notify(PK_NOTIFY_VIDEO_LOST, 0);
}

int CConnectAgent::ConnectAudioServer(int attempts) {
  char address[17];
  uint16_t port = 0;
  Target(address, port);
  m_audioState = 1;
  m_notifier->Notify(PK_NOTIFY_AUDIO_CONNECTING, 0);
  uint32_t wait = 40;
  // Watches m_audioHalt, which both a full stop and sound-off set, so switching the sound off cuts
  // the attempts short without touching the picture.
  for (int attempt = 1; !m_audioHalt.load() && attempt <= attempts; ++attempt, wait += 40) {
    if (m_audioSocket.Connect(address, port, kConnectLimitMs, &m_audioHalt)) {
      Packet276 login = BuildLoginPacket(kLoginAudio, static_cast<uint32_t>(m_channel), m_info.szUserName,
                                         m_info.szPassword, 0, static_cast<uint32_t>(m_info.nLoginOption));
      if (m_audioSocket.SendAll(login.data(), login.size()) == static_cast<int>(login.size())) {
        m_audioState = 0;
        // Unlike the picture, the first sound connection also asks for a new file, since a file
        // begun earlier holds no sound.
        m_recorder.RequestNewFile();
        m_notifier->Notify(PK_NOTIFY_AUDIO_CONNECTED, 0);
        return 1;
      }
      m_audioSocket.Close();
      if (attempt == attempts || Env().SleepUnlessStopped(2000, m_audioHalt)) break;
    } else {
      if (attempt == attempts || Env().SleepUnlessStopped(wait * 100, m_audioHalt)) break;
    }
  }
  m_audioState = 0;
  m_notifier->Notify(PK_NOTIFY_AUDIO_LOST, 0);
  return 0;
}

void CConnectAgent::VideoRecvThread() {
  ConnectVideoServer(2, false);
  // Set after each login: the first packet that holds at least a header may be a refusal instead
  // of picture data.
  bool expectAnswer = true;
  FrameAssembler assembler;
  auto packet = std::make_unique<VideoPacket>();
  uint8_t* raw = reinterpret_cast<uint8_t*>(packet.get());
  for (;;) {
    // Waits for a free buffer and gives null on a stop. Whatever is taken must go back through
    // PutFree or PutFilled on every path below, or the fixed stock runs out and this thread
    // stalls.
    VideoFrameBuffer* buffer = m_video.TakeFree(m_stop);
    if (!buffer) break;
    try {
      assembler.Attach(buffer->data);
      bool complete = false;
      bool end = false;
      while (!complete && !end) {
        if (m_stop.load()) {
          end = true;
          break;
        }
        int n = ReadSock(m_videoSocket, raw, kVideoPacketSize, kReadTimeoutMs, assembler.Resynchronising() ? 3 : 1);
        if (m_stop.load()) {
          end = true;
          break;
        }
        if (expectAnswer && n >= static_cast<int>(kHeaderSize)) {
          // The state becomes the status plus 1, because 0 and 1 already stand for settled and
          // connecting: status 2 is shown as 3.
          uint32_t refused = MediaRefusalStatus({raw, static_cast<size_t>(n)});
          if (refused) {
            // The recorder has no connection for this channel (2: all taken): nothing is retried.
            m_videoState = static_cast<int32_t>(refused + 1);
            end = true;
            break;
          }
          expectAnswer = false;
        }
        if (n < static_cast<int>(kVideoPacketSize)) {
          // A failed or cut read: the stream is out of step, so any partial frame goes and the
          // connection is made again.
          if (assembler.Assembling()) assembler.Abort();
          // Reads -5 just while the reconnect runs; it returns to 1 whatever the outcome.
          m_connectState = -5;
          ConnectVideoServer(8, true);
          m_connectState = 1;
          expectAnswer = true;
          continue;
        }
        complete = assembler.Feed(*packet) == FrameAssembler::Result::Complete;
      }
      if (end) {
        m_video.PutFree(buffer);
        break;
      }
      buffer->frameType = assembler.FrameType();
      buffer->length = assembler.Length();
      buffer->frameNumber = assembler.FrameNumber();
      buffer->seconds = assembler.Seconds();
      buffer->microseconds = assembler.Microseconds();
      // The hook and the recorder finish with the data before PutFilled, after which the play
      // thread owns the buffer and may send it round for refilling.
      CallStreamHook(buffer->data, buffer->length, buffer->frameType, buffer->seconds, buffer->microseconds,
                     buffer->frameNumber);
      RecordFrame(buffer->data, buffer->length, buffer->frameNumber, buffer->frameType);
      m_video.PutFilled(buffer);
    } catch (...) {
      NETDEV_LOGD("ThreadVideoRecvFunc catched exception");
      Env().Sleep(5);
      // The frame is dropped but the thread goes on with the next buffer.
      m_video.PutFree(buffer);
    }
  }
  NETDEV_LOGD("ThreadVideoRecvFunc exit");
}

// Decodes and shows the queued frames: the connection messages while none arrives, the statistics
// line once a second, snapshots, and the status lines every second frame.
void CConnectAgent::VideoPlayThread() {
  m_render->InitDisplay(m_videoWindow.Get(), 1);
  StatisticsWindow statistics(Env().TickMs());
  NETDEV_LOGD("playVideoThread start:%p, %d", static_cast<void*>(this), m_channel);
  uint32_t played = 0;
  uint32_t statusUpdates = 0;
  while (!m_stop.load()) {
    VideoFrameBuffer* b = m_video.TakeFilled(25);
    if (!b) {
      // No frame within the 25 ms wait: the picture shows the connection states instead, until
      // ClearStatus removes them at the next frame.
      if (!m_stop.load()) m_render->ShowStatus(m_videoState.load(), m_audioState.load());
      continue;
    }
    try {
      m_render->ClearStatus();
      uint32_t header = 0;
      // For type 0 the parsed header's length is skipped before decoding. A result of 0 leaves the
      // picture size alone and decodes the frame from its first byte.
      if (b->frameType == 0) {
        int width = 0, height = 0;
        header = m_render->ParseMpeg4Header(b->data, b->length, width, height);
        if (header) m_render->SetPictureSize(height, width);
      }
      if (m_stop.load()) {
        m_video.PutFree(b);
        break;
      }
      m_render->DecodeAndRender(b->data + header, b->length - header, b->seconds, b->microseconds);
      if (auto line = statistics.Add(Env().TickMs(), b->length, static_cast<uint32_t>(m_render->Width()),
                                     static_cast<uint32_t>(m_render->Height())))
        m_render->SetStatisticsText(*line);
      // Served after the frame has been rendered, so the snapshot can hold it, and on this thread,
      // so no other frame is drawn meanwhile.
      ServeSnapshot();
      // Frames 2, 4 and 6 pass updates 0, 1 and 2, so RecordText sees consecutive numbers.
      if (++played % 2 == 0) UpdateStatusLines(statusUpdates++);
    } catch (...) {
      NETDEV_LOGD("ThreadVideoPlayFunc catched exception");
    }
    // Outside the try block, so a frame whose decoding threw still gives its buffer back.
    m_video.PutFree(b);
    Env().Sleep(3);
  }
  while (VideoFrameBuffer* b = m_video.TakeFilled(0)) m_video.PutFree(b);
}

void CConnectAgent::UpdateStatusLines(uint32_t update) {
  const bool chinese = Chinese();
  m_render->SetAudioText(m_audioOff.load() ? "" : SoundOnText(chinese));
  m_render->SetTalkText(m_notifier->TalkBackStarted() ? TalkOnText(chinese) : "");
  if (m_recorder.Recording()) {
    m_render->SetRecordText(RecordText(chinese, update));
    NETDEV_LOGD("ThreadVideoPlayFunc IS record");
  } else {
    m_render->SetRecordText("");
  }
}

void CConnectAgent::AudioRecvThread() {
  // If the first two attempts fail, the thread ends. Failures after that do not end it: the loop
  // keeps connecting until it is halted.
  if (!ConnectAudioServer(2)) return;
  bool expectAnswer = true;
  bool lostPosted = false;
  AudioPacket packet{};
  uint8_t* raw = reinterpret_cast<uint8_t*>(&packet);
  for (;;) {
    AudioFrameBuffer* buffer = m_audio.TakeFree(m_audioHalt);
    if (!buffer) break;
    if (Halted(true)) {
      m_audio.PutFree(buffer);
      break;
    }
    // Cleared so that a short read does not leave the previous packet's header to be logged.
    std::memset(&packet, 0, sizeof packet);
    int n = ReadSock(m_audioSocket, raw, kAudioPacketSize, kReadTimeoutMs, 1);
    if (Halted(true)) {
      m_audio.PutFree(buffer);
      break;
    }
    NETDEV_LOGD("Audio ReadSock size:%d====,%u", n, packet.h.sequence);
    if (expectAnswer && n >= static_cast<int>(kHeaderSize)) {
      uint32_t refused = MediaRefusalStatus({raw, static_cast<size_t>(n)});
      if (refused) {
        m_audioState = static_cast<int32_t>(refused + 1);
        m_audio.PutFree(buffer);
        break;
      }
      expectAnswer = false;
    }
    if (n < static_cast<int>(kAudioPacketSize)) {
      // Returned before connecting again, which can take minutes; the next turn takes a buffer
      // afresh.
      m_audio.PutFree(buffer);
      if (ConnectAudioServer(8)) {
        expectAnswer = true;
      } else {
        NETDEV_LOGD("Audio ReadSock size:%d====,%d", n, errno);
        HWND video = m_videoWindow.Get();
        // Posted at most once in this thread's life, however many later rounds of attempts fail.
        if (!lostPosted && platform::IsWindow(video)) {
          platform::PostMessage(platform::GetParent(video), WM_PK_AUDIO_LOST, 10, 0);
          lostPosted = true;
        }
      }
      continue;
    }
    buffer->length = AudioDataLength(packet);
    std::memcpy(buffer->data, packet.data, buffer->length);
    buffer->sequence = packet.h.sequence;
    buffer->seconds = packet.h.seconds;
    buffer->microseconds = packet.h.microseconds;
    // Type 3 marks sound, for the hook here and for the recorder below.
    CallStreamHook(buffer->data, buffer->length, 3, buffer->seconds, buffer->microseconds, buffer->sequence);
    RecordFrame(buffer->data, buffer->length, buffer->sequence, 3);
    m_audio.PutFilled(buffer);
  }
  NETDEV_LOGD("ThreadAudioRecvFunc exit END_AUDIOREC");
}

// Plays the queued blocks in the pace of their stamps while sound is on.
void CConnectAgent::AudioPlayThread(const std::shared_ptr<CAudioPlayer>& player) {
  // The thread holds its own share of the player, so StopAudio can drop m_player while a Write is
  // still under way.
  AudioPacer pacer;
  while (!Halted(true)) {
    AudioFrameBuffer* b = m_audio.TakeFilled(10);
    if (!b) continue;
    try {
      const uint32_t wait = pacer.Next(b->seconds, b->microseconds);
      // A true result means the sound was halted during the wait; the block is given back
      // unplayed.
      if (wait && Env().PaceWait(wait, m_audioHalt)) {
        m_audio.PutFree(b);
        break;
      }
      // Read after the wait, so a block whose turn comes once the sound is off is not played.
      if (!m_audioOff.load()) player->Write(b->data, b->length);
      m_audio.PutFree(b);
    } catch (...) {
      NETDEV_LOGD("ThreadAudioPlayFunc exit for exception");
      Env().Sleep(5);
      m_audio.PutFree(b);
    }
  }
  while (AudioFrameBuffer* b = m_audio.TakeFilled(0)) m_audio.PutFree(b);
  NETDEV_LOGD("ThreadAudioPlayFunc exit");
}

int CConnectAgent::SetAudioOn(int on) { return on ? StartAudio() : StopAudio(); }

int CConnectAgent::StartAudio() {
  // Two stages, because old threads cannot be joined under the lock: their handles are taken under
  // it, joined without it, and new threads started under it again.
  std::thread ended[2];
  {
    std::lock_guard<std::mutex> g(m_threadLock);
    if (m_stop.load()) return 1;
    // Threads of an earlier sound-on told to end but not joined yet (the sound went off on one of
    // them) are joined before new ones start; one that is the calling thread simply goes on.
    if (m_audioOff.load()) {
      ended[0] = TakeForJoin(m_audioRecv);
      ended[1] = TakeForJoin(m_audioPlay);
    }
  }
  for (std::thread& t : ended)
    if (t.joinable()) t.join();
  std::lock_guard<std::mutex> g(m_threadLock);
  // Asked again because a stop may have come while the lock was free. RequestStop sets its flags
  // under this lock, so the halt cleared below cannot be one it has just set.
  if (m_stop.load()) return 1;
  m_audioOff = false;
  m_audioHalt = false;
  if (!m_player) m_player = std::make_shared<CAudioPlayer>();
  // A thread still joinable is kept, so turning the sound on twice starts no second pair.
  if (!m_audioRecv.joinable()) m_audioRecv = std::thread([this] { AudioRecvThread(); });
  if (!m_audioPlay.joinable()) m_audioPlay = std::thread([this, player = m_player] { AudioPlayThread(player); });
  return 1;
}

int CConnectAgent::StopAudio() {
  // Sound off while a file is open: the next frame starts a new one (it holds no audio).
  if (!m_audioOff.load()) m_recorder.RequestNewFile();
  {
    std::lock_guard<std::mutex> g(m_threadLock);
    m_audioOff = true;
    m_audioHalt = true;
    m_audioSocket.Shutdown();
    m_audio.Wake();
  }
  EndThreads(m_audioRecv, m_audioPlay, m_audioSocket);
  {
    std::lock_guard<std::mutex> g(m_threadLock);
    // The sound may have been turned on again during the join; its new threads then use this
    // player and it must stay.
    if (m_audioOff.load()) m_player.reset();
  }
  m_audioState = 0;
  return 1;
}

uint32_t CConnectAgent::GetVolume() {
  std::lock_guard<std::mutex> g(m_threadLock);
  // The volume lives in the player: it reads 0 while the sound is off, cannot be set then, and is
  // back at full when the next sound-on makes a new player.
  return m_player ? m_player->Volume() : 0;
}

int CConnectAgent::SetVolume(uint32_t volume) {
  std::lock_guard<std::mutex> g(m_threadLock);
  return m_player && m_player->SetVolume(volume) ? 1 : 0;
}

}  // namespace videorecv
