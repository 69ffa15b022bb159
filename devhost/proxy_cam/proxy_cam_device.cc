#include "proxy_cam_device.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "platform/module.h"

using namespace devhost;

namespace {

using Clock = std::chrono::steady_clock;

// How often a devhost start looks whether a Disconnect has cut its Connect.
constexpr uint32_t kCutLookMs = 50;

uint32_t MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// Where proxy_cam itself was loaded from: devhost lies beside it.
std::string OwnFolder() {
  static const int anchor = 0;
  return platform::DirName(platform::ModulePathOf(&anchor));
}

}  // namespace

CProxyCamDevice::CProxyCamDevice(int cameraNumber, const char* driverPath)
    : CUnknown("CProxyCamDevice", nullptr), m_nCameraNumber(cameraNumber), m_window(this) {
  std::snprintf(m_szName, sizeof m_szName, "KORVEL_PROCESS%d_CAMERA%d", static_cast<int>(::getpid()), cameraNumber);
  CopyField(m_szDriverPath, sizeof m_szDriverPath, driverPath);
  m_hostFolder = platform::HostFolder();
  m_devhostPath = OwnFolder() + "devhost";
  std::string mutexName = std::string(m_szName) + "_MMF_WRITE_MUTEX";
  if (!m_writeMutex.Create(mutexName.c_str()) || !m_notify.Create() || !m_slotFreed.Create() ||
      !m_wake.Create())
    NETDEV_LOGE("proxy_cam %s: cannot create the frame channel", m_szName);
  CreateBlock(kHeaderSize);
}

CProxyCamDevice::~CProxyCamDevice() {
  // The host calls Disconnect first; should it not have, nothing may outlive the object.
  m_bStop = 1;
  m_wake.Signal();
  {
    std::lock_guard<std::recursive_mutex> g(m_cmdLock);
    EndHostProcess(kHostExitGraceMs);
  }
  m_reader.RequestStop();
  m_reader.JoinForever();
  m_launcher.Stop(platform::kInfinite);
  m_window.Destroy();
  CloseBlock();
}

ULONG CProxyCamDevice::NonDelegatingRelease() {
  const LONG n = --m_cRef;
  if (n != 0) return static_cast<ULONG>(n);
  m_cRef = 1;  // a re-entrant Release from the destructor
  m_bReleased = true;
  if (m_reader.IsCurrent() || m_window.IsCurrent()) {
    m_bStop = 1;
    m_wake.Signal();
    platform::HandToJoiner([this] { delete this; });
  } else {
    delete this;
  }
  return 0;
}

HRESULT CProxyCamDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IQVNetDevSrcCtrl) return GetInterface(static_cast<IQVNetDevSrcCtrl*>(this), out);
  if (iid == IID_IQVNetDevExtDataCallback) return GetInterface(static_cast<IQVNetDevExtDataCallback*>(this), out);
  if (iid == IID_IQVNetDevVideoProcAmp) return GetInterface(static_cast<IQVNetDevVideoProcAmp*>(this), out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// ---- the shared block ----

bool CProxyCamDevice::CreateBlock(uint32_t size) {
  std::lock_guard<std::recursive_mutex> g(m_viewLock);
  // A frame the reader still hands to the host (a Connect from inside the callback) stays its own,
  // in place: the block is then only grown, never cut under it.
  bool ownTaken = false;
  if (m_block.IsOpen()) {
    ownTaken = SlotState(HeaderOf(m_block)->frame) == kSlotTaken;
    // Cutting the file to the header and growing it again zero-fills the payload area and keeps
    // the header, as a new block with the header copied in. No devhost runs at this point.
    if (ownTaken) {
      if (m_block.Size() < size && !m_block.Resize(size)) return false;
    } else if (!m_block.Resize(kHeaderSize) || !m_block.Resize(size)) {
      return false;
    }
  } else {
    std::string label = std::string(m_szName) + "_MMF";
    if (!m_block.Create(label.c_str(), size, kMaxBlockSize)) return false;
  }
  _tagSharedHeader* header = HeaderOf(m_block);
  header->capacity = static_cast<uint32_t>(m_block.Size());
  std::memset(&header->frame, 0, sizeof header->frame);
  if (ownTaken) SetSlotState(header->frame, kSlotTaken);
  if (!m_spare.IsOpen()) {
    std::string label = std::string(m_szName) + "_MMF_SPARE";
    // Without it frames only take longer: each waits for the one slot.
    if (!m_spare.Create(label.c_str(), kSpareHeaderSize, kMaxSpareSize)) return true;
  }
  // Likewise for the spare; anything else from an earlier devhost is gone.
  SpareHeader* spare = Spare();
  const uint32_t state = SlotState(spare->frame);
  // The sleeper counts stay: the reader or a GetVideoParams may wait meanwhile.
  spare->capacity = static_cast<uint32_t>(m_spare.Size());
  spare->blockSequence = 0;
  spare->spareSequence = 0;
  spare->reserved = 0;
  std::memset(&spare->frame, 0, sizeof spare->frame);
  if (state == kSlotTaken) SetSlotState(spare->frame, kSlotTaken);
  return true;
}

void CProxyCamDevice::CloseBlock() {
  std::lock_guard<std::recursive_mutex> g(m_viewLock);
  m_block.Close();
  m_spare.Close();
}

int32_t CProxyCamDevice::GrowSharedMemory(int32_t bytes) {
  std::lock_guard<std::recursive_mutex> g(m_viewLock);
  if (!m_block.IsOpen()) return 0;
  if (static_cast<int64_t>(m_block.Size()) >= bytes) return 1;
  if (static_cast<uint32_t>(bytes) > kMaxBlockSize) {
    NETDEV_LOGW("proxy_cam %s: grow request for %d bytes refused", m_szName, bytes);
    return 0;
  }
  if (!m_block.Resize(static_cast<uint32_t>(bytes))) return 0;
  HeaderOf(m_block)->capacity = static_cast<uint32_t>(bytes);
  return 1;
}

int32_t CProxyCamDevice::GrowSpare(int32_t bytes) {
  std::lock_guard<std::recursive_mutex> g(m_viewLock);
  if (!m_spare.IsOpen()) return 0;
  if (static_cast<int64_t>(m_spare.Size()) >= bytes) return 1;
  if (bytes < 0 || static_cast<uint32_t>(bytes) > kMaxSpareSize) {
    NETDEV_LOGW("proxy_cam %s: spare grow request for %d bytes refused", m_szName, bytes);
    return 0;
  }
  // Growing never moves the mapping, so a frame the reader hands over in place stays where it is.
  if (!m_spare.Resize(static_cast<uint32_t>(bytes))) return 0;
  Spare()->capacity = static_cast<uint32_t>(bytes);
  return 1;
}

// ---- devhost ----

bool CProxyCamDevice::HasWindow() {
  std::lock_guard<std::mutex> g(m_procLock);
  return m_host.process.Valid() && m_host.commands.IsOpen() && !m_host.process.HasExited() &&
         !m_host.commands.PeerClosed();
}

uint64_t CProxyCamDevice::Generation() {
  std::lock_guard<std::mutex> g(m_procLock);
  return m_generation;
}

CProxyCamDevice::CommandResult CProxyCamDevice::SendCommand(uint32_t command, const void* payload, size_t length,
                                                            uint32_t timeoutMs) {
  std::lock_guard<std::recursive_mutex> g(m_cmdLock);
  platform::SeqPacket& channel = m_host.commands;  // replaced only under m_cmdLock
  if (!channel.IsOpen()) return {0, E_FAIL};
  CommandRequest request{command, ++m_sequence};
  if (!channel.Send(&request, sizeof request, payload, length)) return {0, E_FAIL};
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    CommandReply reply{};
    auto r = channel.Receive(&reply, sizeof reply, MsLeft(deadline));
    if (r.status != platform::SeqPacket::Status::Ok) {
      if (r.status == platform::SeqPacket::Status::TimedOut)
        NETDEV_LOGW("proxy_cam %s: command %u not answered in time", m_szName, command);
      return {0, E_FAIL};
    }
    // A reply to an earlier command that came too late is skipped.
    if (r.length == sizeof reply && reply.sequence == request.sequence) return {reply.answer, reply.hr};
  }
}

bool CProxyCamDevice::SpawnHost(HostProcess* next, platform::SeqPacket* events) {
  // Values travel quoted; a quote inside one could not be told from its end.
  if (std::strchr(m_szDriverPath, '"')) return false;
  platform::SeqPacket childCommands, childEvents;
  if (!platform::SeqPacket::Pair(&next->commands, &childCommands) ||
      !platform::SeqPacket::Pair(events, &childEvents))
    return false;
  platform::SpawnOptions options;
  options.path = m_devhostPath;
  options.args = {std::string("WindowName=\"") + m_szName + "\"", std::string("PluginFile=\"") + m_szDriverPath + "\""};
  options.workingDir = m_hostFolder;
  {
    std::lock_guard<std::recursive_mutex> g(m_viewLock);
    // The order of kFdCommands .. kFdSpare.
    options.fds = {childCommands.Fd(), childEvents.Fd(), m_block.Fd(), m_writeMutex.Fd(), m_notify.Fd(),
                   m_slotFreed.Fd()};
    if (m_spare.IsOpen()) options.fds.push_back(m_spare.Fd());
  }
  std::string error;
  if (!m_launcher.Spawn(options, &next->process, &error)) {
    NETDEV_LOGE("proxy_cam %s: cannot start %s: %s", m_szName, m_devhostPath.c_str(), error.c_str());
    return false;
  }
  return true;  // the child's ends close here; only devhost holds them now
}

bool CProxyCamDevice::StartHostProcess(const std::function<bool()>& cut) {
  std::lock_guard<std::recursive_mutex> g(m_cmdLock);
  EndHostProcess(kHostExitGraceMs);
  HostProcess next;
  platform::SeqPacket events;
  FreeSlotsOfEndedHost();
  if (!m_block.IsOpen() || !SpawnHost(&next, &events)) return false;
  // Ready is devhost's first message; its end before that (or the time limit) is a failed start.
  const auto deadline = Clock::now() + std::chrono::milliseconds(uint64_t{kHostReadyWaitMs} * kHostReadyAttempts);
  bool ready = false;
  while (!ready) {
    if (cut && cut()) break;
    int fds[2] = {next.commands.Fd(), next.process.PidFd()};
    int index = 0;
    // In short steps when a Disconnect may cut the start: devhost takes seconds on a loaded machine.
    const uint32_t left = MsLeft(deadline);
    if (left == 0) break;
    const platform::WaitResult waited =
        platform::WaitAnyReadable(fds, 2, cut ? std::min(left, kCutLookMs) : left, &index);
    if (waited == platform::WaitResult::TimedOut && cut && MsLeft(deadline) > 0) continue;
    if (waited != platform::WaitResult::Ready || index == 1) break;
    CommandReply hello{};
    auto r = next.commands.Receive(&hello, sizeof hello, 0);
    if (r.status == platform::SeqPacket::Status::Closed || r.status == platform::SeqPacket::Status::Failed) break;
    ready = r.status == platform::SeqPacket::Status::Ok && r.length == sizeof hello && hello.sequence == kReadySequence;
  }
  if (!ready) {
    NETDEV_LOGE("proxy_cam %s: devhost did not come up", m_szName);
    next.process.Terminate(0);
    return false;
  }
  m_window.SetChannel(std::move(events));
  std::lock_guard<std::mutex> p(m_procLock);
  m_host = std::move(next);
  ++m_generation;
  // A Disconnect that came while devhost started found no channel to shut: shut now, so the
  // Connect's commands fail at once and the Disconnect's end of this devhost is not kept waiting.
  if (cut && cut()) m_host.commands.Shutdown();
  return true;
}

void CProxyCamDevice::FreeSlotsOfEndedHost() {
  std::lock_guard<std::recursive_mutex> g(m_viewLock);
  if (!m_block.IsOpen()) return;
  if (FreeAbandonedSlots(HeaderOf(m_block)->frame, m_spare.IsOpen() ? Spare() : nullptr))
    NETDEV_LOGW("proxy_cam %s: the ended devhost left a frame half written; its slot is free again", m_szName);
}

void CProxyCamDevice::EndHostProcess(uint32_t closedWaitMs) {
  std::lock_guard<std::recursive_mutex> g(m_cmdLock);
  // Only a devhost that was asked to quit gets the grace to end by itself. One that cannot be
  // asked (its channel shut by a Disconnect that cut the command it is inside, so it takes nothing
  // before that command returns), or that closed its channel on its way out, is ended at once.
  uint32_t graceMs = 0;
  if (HasWindow()) {
    graceMs = kHostExitGraceMs;
    const auto deadline = Clock::now() + std::chrono::milliseconds(closedWaitMs);
    SendCommand(HOSTCMD_QUIT, nullptr, 0, closedWaitMs);
    // devhost closes its end of the command channel once its loop has ended.
    while (MsLeft(deadline) > 0) {
      char discard[sizeof(CommandReply)];
      auto r = m_host.commands.Receive(discard, sizeof discard, MsLeft(deadline));
      if (r.status != platform::SeqPacket::Status::Ok) break;
    }
  }
  HostProcess ended;
  {
    std::lock_guard<std::mutex> p(m_procLock);
    ended = std::move(m_host);
  }
  ended.process.Terminate(graceMs);
}

void CProxyCamDevice::RestartHost(uint64_t generation) {
  std::lock_guard<std::recursive_mutex> g(m_cmdLock);
  if (m_bStop || Generation() != generation) return;
  if (StartHostProcess()) ReplayConnect();
}

void CProxyCamDevice::ReplayConnect() {
  if (m_szRTSPPath[0]) LoadRTSPClient(m_szRTSPPath);
  SetAudio(m_bAudio);
  if (!SendCommand(HOSTCMD_CONNECT, &m_connect, sizeof m_connect).answer) return;
  // What the host set up on the earlier devhost, so frames go on as before the restart.
  if (m_hostModeGiven) {
    int mode = m_hostMode;
    SendCommand(HOSTCMD_QUERY_STREAM_MODE, &mode, sizeof mode);
  }
  if (m_pfnExtData) SendCommand(HOSTCMD_SET_EXT_DATA_CALLBACK);
  SendCommand(HOSTCMD_START_RECEIVE);
}

// ---- the reader ----

void CProxyCamDevice::OnHostStatus(int code) {
  if (m_bReleased) return;
  void* context = m_pContext;
  PFN_STATUS_CALLBACK status = m_pfnStatus;
  if (context && status) status(context, code);
}

void CProxyCamDevice::ReadFrames() {
  int emptyWaits = 0;
  while (!m_bStop) {
    // Frames written while the reader was busy are taken without a wait: the writer signals only
    // a reader that sleeps.
    Take taken = Take::None;
    while (!m_bStop && (taken = TakeFrame()) == Take::Frame) emptyWaits = 0;
    if (m_bStop) break;
    uint64_t generation = Generation();
    uint32_t* sleeping = SleeperCount(&SpareHeader::readerSleeping);
    AnnounceSleeper(sleeping, true);
    // A frame that was written before the announcement got no signal: one more look (unless the
    // write mutex could not be had, which the waits below find out about).
    if (taken == Take::None && FrameWaiting()) {
      AnnounceSleeper(sleeping, false);
      continue;
    }
    int fds[2] = {m_notify.Fd(), m_wake.Fd()};
    int index = 0;
    auto w = platform::WaitAnyReadable(fds, 2, kReaderNotifyWaitMs, &index);
    AnnounceSleeper(sleeping, false);
    if (m_bStop) break;
    if (w == platform::WaitResult::Ready) {
      if (index == 1) {
        m_wake.Consume();
        continue;
      }
      m_notify.Consume();
      emptyWaits = 0;
      continue;
    }
    if (w == platform::WaitResult::Failed) platform::SleepMs(kReaderNotifyWaitMs);
    if (++emptyWaits <= kMaxEmptyWaits && HasWindow()) continue;
    if (m_bStop) break;
    NETDEV_LOGW("proxy_cam %s: devhost %s, starting it again", m_szName, HasWindow() ? "silent" : "gone");
    OnHostStatus(NETDEV_STATUS_NO_DATA);
    RestartHost(generation);
    emptyWaits = 0;
  }
}

uint32_t* CProxyCamDevice::SleeperCount(uint32_t SpareHeader::*count) {
  // The spare block is open from construction until the reader has ended.
  return m_spare.IsOpen() ? &(Spare()->*count) : nullptr;
}

bool CProxyCamDevice::FrameWaiting() {
  std::lock_guard<std::recursive_mutex> g(m_viewLock);
  if (!m_block.IsOpen()) return false;
  return SlotState(HeaderOf(m_block)->frame) == kSlotFull ||
         (m_spare.IsOpen() && SlotState(Spare()->frame) == kSlotFull);
}

void CProxyCamDevice::SlotFreed() {
  if (HasSleeper(SleeperCount(&SpareHeader::writersSleeping))) m_slotFreed.Signal();
}

CProxyCamDevice::Take CProxyCamDevice::TakeFrame() {
  auto locked = m_writeMutex.Lock(kReaderMutexWaitMs);
  if (!platform::Holds(locked)) return Take::Stuck;  // this look is skipped
  // A holder that died held the mutex only to choose a slot: a Full slot still holds a whole frame.
  _tagSharedFrameHeader f{};
  char* payload = nullptr;
  int which = -1;  // 0 the block's own slot, 1 the spare
  ReadChoice c;
  {
    std::lock_guard<std::recursive_mutex> g(m_viewLock);
    if (m_block.IsOpen()) {
      _tagSharedFrameHeader& own = HeaderOf(m_block)->frame;
      SpareHeader* spare = m_spare.IsOpen() ? Spare() : nullptr;
      c = ChooseSlotToRead(own, m_block.Size(), spare, m_spare.IsOpen() ? m_spare.Size() : 0);
      // A full slot whose length does not fit is no frame: dropped.
      if (c.free[0]) SetSlotState(own, kSlotFree);
      if (c.free[1]) SetSlotState(spare->frame, kSlotFree);
      which = c.slot;
      if (which >= 0) {
        _tagSharedFrameHeader& slot = which == 0 ? own : spare->frame;
        f = slot;
        // Taken, the slot is the reader's: the frame goes to the host in place without the write
        // mutex, and the writer fills the other slot meanwhile. Neither mapping moves or shrinks
        // while the reader runs.
        SetSlotState(slot, kSlotTaken);
        payload = which == 0 ? PayloadOf(m_block) : reinterpret_cast<char*>(m_spare.Data()) + kSpareHeaderSize;
      }
    }
  }
  m_writeMutex.Unlock();
  if (c.free[0] || c.free[1]) SlotFreed();
  if (which < 0) return Take::None;
  void* context = m_pContext;
  PFN_EXT_DATA_CALLBACK ext = m_pfnExtData;
  PFN_DATA_CALLBACK data = m_pfnData;
  if (ext && f.extended == 1)
    ext(context, static_cast<CODEC_TYPE>(f.codec), f.frameType, f.stampLow, f.stampHigh, f.length, f.frameRate,
        f.width, f.height, payload);
  else if (data)
    data(context, static_cast<CODEC_TYPE>(f.codec), f.frameType, f.length, f.frameRate, f.width, f.height, payload);
  {
    std::lock_guard<std::recursive_mutex> g(m_viewLock);
    _tagSharedFrameHeader* slot = which == 1 ? &Spare()->frame
                                  : m_block.IsOpen()  ? &HeaderOf(m_block)->frame
                                                      : nullptr;
    if (slot && SlotState(*slot) == kSlotTaken) SetSlotState(*slot, kSlotFree);
  }
  SlotFreed();
  return Take::Frame;
}

// ---- IQVNetDevSrcCtrl ----

HRESULT CProxyCamDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user,
                                 char* password, int streamNumber, CODEC_TYPE codec, char* model) {
  const unsigned disconnects = m_disconnects.load();
  m_connecting = true;
  struct Connecting {
    std::atomic<bool>& flag;
    ~Connecting() { flag = false; }
  } connecting{m_connecting};
  // Cut by a Disconnect from another thread since this Connect began.
  auto cut = [&] { return m_disconnects.load() != disconnects; };
  std::lock_guard<std::recursive_mutex> g(m_cmdLock);
  if (cut()) return E_FAIL;
  m_pContext = hostContext;
  // A second Connect ends the devhost of the first before the block is made again.
  EndHostProcess(kHostExitGraceMs);
  if (!CreateBlock(kConnectBlockSize)) return E_OUTOFMEMORY;
  explicit_bzero(&m_connect, sizeof m_connect);
  CopyField(m_connect.address, sizeof m_connect.address, address);
  m_connect.port = port;
  m_connect.cameraId = cameraId;
  CopyField(m_connect.user, sizeof m_connect.user, user);
  CopyField(m_connect.password, sizeof m_connect.password, password);
  m_connect.streamNumber = streamNumber;
  m_connect.codec = codec;
  CopyField(m_connect.model, sizeof m_connect.model, model);
  {
    std::lock_guard<std::recursive_mutex> v(m_viewLock);
    _tagConnectRecord& shared = HeaderOf(m_block)->connect;
    shared = m_connect;
    std::memset(shared.user, 0, sizeof shared.user);
    std::memset(shared.password, 0, sizeof shared.password);
  }
  if (!m_window.Create() || !m_launcher.Start()) return E_FAIL;
  if (!StartHostProcess(cut) || cut()) return E_FAIL;
  if (m_szRTSPPath[0]) LoadRTSPClient(m_szRTSPPath);
  SetAudio(m_bAudio);
  CommandResult r = SendCommand(HOSTCMD_CONNECT, &m_connect, sizeof m_connect);
  if (r.answer && cut()) return E_FAIL;
  return r.answer ? S_OK : Failure(r);
}

HRESULT CProxyCamDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  // Before any Connect (no devhost yet) nothing starts: the reader would have no block to read.
  if (!HasWindow()) return E_FAIL;
  m_pfnData = data;
  m_pfnStatus = status;
  m_bStop = 0;
  if (!m_reader.Running()) m_reader.Start([this] { ReadFrames(); });
  CommandResult r = SendCommand(HOSTCMD_START_RECEIVE);
  return r.answer ? S_OK : Failure(r);
}

void CProxyCamDevice::Disconnect() {
  m_bStop = 1;
  m_wake.Signal();
  {
    // A Connect on another thread holds the command lock while it starts devhost and waits for
    // its answer (its driver waits on a slow camera): counted first, so a devhost still starting
    // gives up or has its channel shut as it comes up, and a channel already there is shut now.
    // Either way the Connect fails at once, and the devhost, which can no longer be asked, is
    // ended below.
    std::lock_guard<std::mutex> p(m_procLock);
    ++m_disconnects;
    if (m_connecting) m_host.commands.Shutdown();
  }
  {
    std::lock_guard<std::recursive_mutex> g(m_cmdLock);
    if (HasWindow()) SendCommand(HOSTCMD_DISCONNECT);
    EndHostProcess(kHostClosedWaitMs);
  }
  // The block stays while a reader may still be inside a host callback; the destructor, which
  // waits for the reader without limit, closes it then.
  if (m_reader.Join(kReaderJoinMs))
    CloseBlock();
  else
    NETDEV_LOGW("proxy_cam %s: the reader is still in a host callback", m_szName);
  m_launcher.Stop(kEventThreadJoinMs);
  m_window.Destroy();
}

_tagVideoParams* CProxyCamDevice::GetVideoParams() {
  std::lock_guard<std::mutex> params(m_paramsLock);
  if (!HasWindow()) return &m_videoParams;
  // devhost copies the extra data into the payload area of the block's own slot: the mutex is held
  // around the command with that slot free, or taken by the reader (the extra data then goes past
  // its frame), so that no frame is written over it before it is copied out, nor it over a frame.
  // A frame being written is there in moments; one waiting unread is lost after the attempts, as
  // the writer would lose it.
  auto mainSlot = [this](bool last) {
    std::lock_guard<std::recursive_mutex> v(m_viewLock);
    if (!m_block.IsOpen()) return 0;
    const uint32_t state = SlotState(HeaderOf(m_block)->frame);
    if (state == kSlotFull && last) SetSlotState(HeaderOf(m_block)->frame, kSlotFree);
    return state == kSlotFree || state == kSlotTaken || (state == kSlotFull && last) ? 0 : -1;
  };
  // A dead holder only chose a slot; a slot it left Writing is freed when the next devhost starts.
  auto holderDied = [] {};
  const bool held = AcquireSlotForWriting(m_writeMutex, mainSlot, holderDied, &m_slotFreed,
                                          SleeperCount(&SpareHeader::writersSleeping)) == 0;
  if (!held) return &m_videoParams;
  CommandResult r = SendCommand(HOSTCMD_GET_VIDEO_PARAMS);
  {
    std::lock_guard<std::recursive_mutex> v(m_viewLock);
    if (r.answer && m_block.IsOpen()) {
      SharedVideoParams shared = HeaderOf(m_block)->video;
      shared.extraDataLength = ExtraDataLengthIn(shared, m_block.Size());
      const uint8_t* extra = m_block.Data() + (shared.extraDataLength > 0 ? shared.extraDataOffset : kHeaderSize);
      // Another host thread may be reading the record this returned before, and the bytes it named:
      // the record is rewritten only where it changed, and the configuration is published from
      // bytes that stay unchanged while the object lives.
      _tagVideoParams fresh;
      FromShared(shared, nullptr, &fresh);
      StoreVideoParams(m_videoParams, fresh);
      m_extraData.Publish(m_videoParams, extra, static_cast<size_t>(shared.extraDataLength), shared.extraFlag);
    }
  }
  m_writeMutex.Unlock();
  return &m_videoParams;
}

_tagAudioParams* CProxyCamDevice::GetAudioParams() {
  std::lock_guard<std::mutex> params(m_paramsLock);
  if (HasWindow() && SendCommand(HOSTCMD_GET_AUDIO_PARAMS).answer) {
    std::lock_guard<std::recursive_mutex> v(m_viewLock);
    if (m_block.IsOpen()) {
      // Another host thread may be reading the record this returned before.
      _tagAudioParams audio;
      std::memcpy(&audio, &HeaderOf(m_block)->audio, sizeof audio);
      StoreAudioFormat(m_audioParams, audio);
      StoreAudioPort(m_audioParams, LoadAudioPort(audio));
    }
  }
  return &m_audioParams;
}

void CProxyCamDevice::SetAudio(int on) {
  m_bAudio = on;
  {
    std::lock_guard<std::recursive_mutex> v(m_viewLock);
    if (m_block.IsOpen()) HeaderOf(m_block)->audioFlag = on;
  }
  if (HasWindow()) SendCommand(HOSTCMD_SET_AUDIO, &on, sizeof on);
}

int CProxyCamDevice::IsCamAlive() { return HasWindow() ? SendCommand(HOSTCMD_IS_CAM_ALIVE).answer : 0; }

void CProxyCamDevice::GetModelName(char* out) {
  // From proxy_cam's own record: the block is writable by devhost.
  std::lock_guard<std::recursive_mutex> g(m_cmdLock);
  if (out) std::memcpy(out, m_connect.model, std::strlen(m_connect.model) + 1);
}

int CProxyCamDevice::GetNumbsOfVideoPort() {
  std::lock_guard<std::recursive_mutex> v(m_viewLock);
  return m_block.IsOpen() ? HeaderOf(m_block)->videoPortCount : 0;
}

HRESULT CProxyCamDevice::QueryStreamMode(int hostMode, int* driverMode) {
  m_hostMode = hostMode;
  m_hostModeGiven = true;
  HRESULT hr = S_OK;
  if (HasWindow()) {
    CommandResult r = SendCommand(HOSTCMD_QUERY_STREAM_MODE, &hostMode, sizeof hostMode);
    hr = r.answer ? S_OK : Failure(r);
  }
  if (driverMode && SUCCEEDED(hr)) {
    std::lock_guard<std::recursive_mutex> v(m_viewLock);
    *driverMode = m_block.IsOpen() ? HeaderOf(m_block)->streamMode : 0;
  }
  return hr;
}

HRESULT CProxyCamDevice::LoadRTSPClient(char* libraryPath) {
  if (!libraryPath) return E_POINTER;
  if (libraryPath[0] != '/') return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> g(m_cmdLock);
  if (libraryPath != m_szRTSPPath) CopyField(m_szRTSPPath, sizeof m_szRTSPPath, libraryPath);
  if (!HasWindow()) return S_OK;  // kept, and forwarded by Connect
  CommandResult r = SendCommand(HOSTCMD_LOAD_RTSP_CLIENT, m_szRTSPPath, std::strlen(m_szRTSPPath) + 1);
  return r.answer ? S_OK : Failure(r);
}

// ---- IQVNetDevExtDataCallback ----

HRESULT CProxyCamDevice::SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) {
  if (!HasWindow()) return E_FAIL;
  CommandResult r = SendCommand(HOSTCMD_SET_EXT_DATA_CALLBACK);
  if (!r.answer) return Failure(r);
  m_pfnExtData = callback;
  return S_OK;
}

// ---- IQVNetDevVideoProcAmp ----

HRESULT CProxyCamDevice::GetVideoProcRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  if (!min || !max || !step || !def) return E_POINTER;
  if (property < 0 || property > 3) return E_INVALIDARG;
  if (!HasWindow()) return E_FAIL;
  CommandResult r = SendCommand(HOSTCMD_GET_VIDEO_PROC_RANGE, &property, sizeof property);
  if (!r.answer) return Failure(r);
  std::lock_guard<std::recursive_mutex> v(m_viewLock);
  if (!m_block.IsOpen()) return E_FAIL;
  const ProcAmpEntry e = HeaderOf(m_block)->procAmp[property];
  *min = e.min;
  *max = e.max;
  *step = e.step;
  *def = e.def;
  return S_OK;
}

HRESULT CProxyCamDevice::GetVideoProcAmp(LONG property, LONG* value) {
  if (!value) return E_POINTER;
  if (property < 0 || property > 3) return E_INVALIDARG;
  if (!HasWindow()) return E_FAIL;
  CommandResult r = SendCommand(HOSTCMD_GET_VIDEO_PROC_AMP, &property, sizeof property);
  if (!r.answer) return Failure(r);
  std::lock_guard<std::recursive_mutex> v(m_viewLock);
  if (!m_block.IsOpen()) return E_FAIL;
  *value = HeaderOf(m_block)->procAmp[property].current;
  return S_OK;
}

HRESULT CProxyCamDevice::SetVideoProcAmp(LONG property, LONG value) {
  if (!HasWindow()) return E_FAIL;
  int32_t args[2] = {property, value};
  CommandResult r = SendCommand(HOSTCMD_SET_VIDEO_PROC_AMP, args, sizeof args);
  return r.answer ? S_OK : Failure(r);
}
