#include "streaming_proc_wnd.h"

#include <strings.h>

#include <chrono>
#include <cstring>
#include <initializer_list>

#include "platform/log.h"
#include "platform/sync.h"

namespace devhost {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int32_t ReadInt(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool ValidProperty(int32_t p) { return p >= 0 && p <= 3; }

CommandReply Answer(int32_t answer, HRESULT hr = S_OK) { return CommandReply{0, answer, hr}; }
CommandReply FromDriver(HRESULT hr) { return CommandReply{0, SUCCEEDED(hr) ? 1 : 0, hr}; }

}  // namespace

int GetCommandLineValue(const char* commandLine, const char* key, char* buffer, size_t size) {
  if (!commandLine || !key || !*key) return 0;
  size_t keyLength = std::strlen(key);
  const char* p = commandLine;
  for (; *p; ++p)
    if (strncasecmp(p, key, keyLength) == 0) break;
  if (!*p) return 0;
  p += keyLength;
  while (IsBlank(*p)) ++p;
  if (*p == '=') ++p;
  while (IsBlank(*p)) ++p;
  if (!buffer || size == 0) return 1;
  std::memset(buffer, 0, size);
  size_t n = 0;
  if (*p == '"') {
    for (++p; *p && *p != '"' && n + 1 < size; ++p) buffer[n++] = *p;
  } else {
    for (; *p && !IsBlank(*p) && *p != '"' && n + 1 < size; ++p) buffer[n++] = *p;
  }
  return 1;
}

int32_t CPeerWindow::Send(uint32_t message, int32_t value) {
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_channel.IsOpen()) return 0;
  EventRequest request{message, ++m_sequence, value};
  if (!m_channel.Send(&request, sizeof request)) return 0;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kEventReplyWaitMs);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    EventReply reply{};
    auto r = m_channel.Receive(&reply, sizeof reply, static_cast<uint32_t>(left));
    if (r.status != platform::SeqPacket::Status::Ok) return 0;
    // An answer to an earlier message that came too late is skipped.
    if (r.length == sizeof reply && reply.sequence == request.sequence) return reply.result;
  }
}

CNetDevStreamingProcWnd::~CNetDevStreamingProcWnd() { UnloadDriver(); }

bool CNetDevStreamingProcWnd::Create(int argc, const char* const* argv, const DevhostFds& fds) {
  for (const char* key : {"WindowName", "PluginFile"}) {
    char* target = key[0] == 'W' ? m_szWindowName : m_szPluginFile;
    for (int i = 1; i < argc; ++i)
      if (GetCommandLineValue(argv[i], key, target, 260)) break;
  }
  if (!m_commands.Attach(fds.commands)) {
    NETDEV_LOGE("devhost: no command channel");
    return false;
  }
  m_peer.Attach(fds.events);
  if (!OpenSharedMemory(fds)) NETDEV_LOGW("devhost %s: no shared block; frames are dropped", m_szWindowName);
  if (!LoadDriver()) NETDEV_LOGW("devhost %s: no driver loaded from %s", m_szWindowName, m_szPluginFile);
  return true;
}

bool CNetDevStreamingProcWnd::OpenSharedMemory(const DevhostFds& fds) {
  if (m_block.IsOpen() || !m_szWindowName[0]) return false;
  bool block = m_block.Attach(fds.block, kMaxBlockSize) && m_block.Size() >= kHeaderSize;
  if (!block) m_block.Close();
  // A mutex or event that cannot be taken over stays closed: waits on it fail at once.
  m_writeMutex.Attach(fds.mutex);
  m_notify.Attach(fds.notify);
  // Without it the writer sleeps out each wait for a full slot, as it would for a reader that is slow.
  if (!m_slotFreed.Attach(fds.freed)) m_slotFreed.Close();
  // Without a spare block every frame waits for the one slot.
  if (!m_spare.Attach(fds.spare, kMaxSpareSize) || m_spare.Size() < kSpareHeaderSize) m_spare.Close();
  return block;
}

bool CNetDevStreamingProcWnd::LoadDriver() {
  UnloadDriver();
  // Only an absolute path: a bare name would be searched for in the library path.
  if (m_szPluginFile[0] != '/') return false;
  if (!m_driver.Open(m_szPluginFile)) return false;
  auto create = m_driver.Function<PFN_CREATE>("Create");
  void* p = nullptr;
  if (!create || FAILED(create(IID_IQVNetDevSrcCtrl, &p)) || !p) return false;
  m_pSrcCtrl = static_cast<IQVNetDevSrcCtrl*>(p);
  if (SUCCEEDED(m_pSrcCtrl->QueryInterface(IID_IQVNetDevVideoProcAmp, &p)))
    m_pProcAmp = static_cast<IQVNetDevVideoProcAmp*>(p);
  if (SUCCEEDED(m_pSrcCtrl->QueryInterface(IID_IQVNetDevExtDataCallback, &p)))
    m_pExtCallback = static_cast<IQVNetDevExtDataCallback*>(p);
  return true;
}

void CNetDevStreamingProcWnd::UnloadDriver() {
  if (m_pExtCallback) m_pExtCallback->Release();
  if (m_pProcAmp) m_pProcAmp->Release();
  if (m_pSrcCtrl) m_pSrcCtrl->Release();
  m_pExtCallback = nullptr;
  m_pProcAmp = nullptr;
  m_pSrcCtrl = nullptr;
  m_driver.Close();
}

int CNetDevStreamingProcWnd::Run() {
  CommandReply ready{kReadySequence, 1, S_OK};
  if (!m_commands.Send(&ready, sizeof ready)) return 1;
  uint8_t message[kMaxCommandMessage];
  while (true) {
    auto r = m_commands.Receive(message, sizeof message, platform::kInfinite);
    if (r.status == platform::SeqPacket::Status::TimedOut) continue;
    if (r.status != platform::SeqPacket::Status::Ok) return 0;  // proxy_cam is gone
    if (r.length < sizeof(CommandRequest)) continue;             // no command number to answer
    CommandRequest request;
    std::memcpy(&request, message, sizeof request);
    size_t received = std::min(r.length, sizeof message);
    CommandReply reply = Execute(request.command, message + sizeof request, received - sizeof request);
    reply.sequence = request.sequence;
    m_commands.Send(&reply, sizeof reply);
    if (request.command == HOSTCMD_QUIT) return 0;
  }
}

CommandReply CNetDevStreamingProcWnd::Execute(uint32_t command, const uint8_t* payload, size_t length) {
  // The command's own payload size: what arrived beyond it is ignored, what is missing reads 0.
  uint8_t args[sizeof(_tagConnectRecord) + 8] = {};
  std::memcpy(args, payload, std::min<size_t>(length, CommandPayloadSize(command)));
  if (command == HOSTCMD_QUIT || !m_pSrcCtrl) return Answer(0, command == HOSTCMD_QUIT ? S_OK : E_FAIL);
  _tagSharedHeader* header = m_block.IsOpen() ? HeaderOf(m_block) : nullptr;

  switch (command) {
    case HOSTCMD_CONNECT: {
      _tagConnectRecord r;
      std::memcpy(&r, args, sizeof r);
      TerminateTextFields(&r);
      HRESULT hr = m_pSrcCtrl->Connect(this, r.address, r.cameraId, r.port, r.user, r.password, r.streamNumber,
                                       static_cast<CODEC_TYPE>(r.codec), r.model);
      explicit_bzero(&r, sizeof r);
      explicit_bzero(args, sizeof args);
      return FromDriver(hr);
    }
    case HOSTCMD_START_RECEIVE: return FromDriver(m_pSrcCtrl->StartRecieve(&OnData, &OnStatus));
    case HOSTCMD_DISCONNECT: m_pSrcCtrl->Disconnect(); return Answer(1);
    case HOSTCMD_GET_VIDEO_PARAMS: {
      // proxy_cam holds the write mutex around this command with the block's own slot free or
      // taken by its reader, so no frame is written into the payload area meanwhile.
      _tagVideoParams* p = m_pSrcCtrl->GetVideoParams();
      if (!p || !header) return Answer(0);
      // The stream thread may rewrite the record meanwhile: one copy is read, and judged.
      _tagVideoParams copy = CopyVideoParams(*p);
      int32_t extra = (copy.nExtraDataLen > 0 && copy.pExtraData) ? copy.nExtraDataLen : 0;
      const uint64_t offset = extra ? ExtraDataOffsetFor(header->frame) : kHeaderSize;
      if (static_cast<uint32_t>(extra) > kMaxPayloadSize || offset + extra > kMaxBlockSize ||
          !EnsureCapacity(static_cast<uint32_t>(offset + extra)))
        return Answer(0);
      copy.nExtraDataLen = extra;
      ToShared(copy, static_cast<uint32_t>(offset), &header->video);
      if (extra) {
        m_writeMutex.EnterHeldByPeer();
        std::memcpy(m_block.Data() + offset, copy.pExtraData, static_cast<size_t>(extra));
        m_writeMutex.LeaveHeldByPeer();
      }
      return Answer(1);
    }
    case HOSTCMD_GET_AUDIO_PARAMS: {
      _tagAudioParams* p = m_pSrcCtrl->GetAudioParams();
      if (!p || !header) return Answer(0);
      header->audio = CopyAudioParams(*p);
      return Answer(1);
    }
    case HOSTCMD_SET_AUDIO: m_pSrcCtrl->SetAudio(ReadInt(args)); return Answer(1);
    case HOSTCMD_IS_CAM_ALIVE: return Answer(m_pSrcCtrl->IsCamAlive());
    case HOSTCMD_QUERY_STREAM_MODE: {
      int driverMode = 0;
      HRESULT hr = m_pSrcCtrl->QueryStreamMode(ReadInt(args), &driverMode);
      if (SUCCEEDED(hr) && header) header->streamMode = driverMode;
      return FromDriver(hr);
    }
    case HOSTCMD_LOAD_RTSP_CLIENT: {
      char path[260];
      std::memcpy(path, args, sizeof path);
      path[sizeof path - 1] = '\0';
      if (path[0] != '/') return Answer(0, E_INVALIDARG);
      return FromDriver(m_pSrcCtrl->LoadRTSPClient(path));
    }
    case HOSTCMD_SET_EXT_DATA_CALLBACK:
      if (!m_pExtCallback) return Answer(0, E_NOINTERFACE);
      return FromDriver(m_pExtCallback->SetExtDataCallback(&OnExtData));
    case HOSTCMD_GET_VIDEO_PROC_RANGE:
    case HOSTCMD_GET_VIDEO_PROC_AMP:
    case HOSTCMD_SET_VIDEO_PROC_AMP: {
      int32_t property = ReadInt(args);
      if (!m_pProcAmp) return Answer(0, E_NOINTERFACE);
      if (!ValidProperty(property)) return Answer(0, E_PROP_ID_UNSUPPORTED);
      if (command == HOSTCMD_SET_VIDEO_PROC_AMP) return FromDriver(m_pProcAmp->SetVideoProcAmp(property, ReadInt(args + 4)));
      if (!header) return Answer(0);
      ProcAmpEntry& entry = header->procAmp[property];
      if (command == HOSTCMD_GET_VIDEO_PROC_AMP) {
        LONG value = 0;
        HRESULT hr = m_pProcAmp->GetVideoProcAmp(property, &value);
        if (SUCCEEDED(hr)) entry.current = value;
        return FromDriver(hr);
      }
      LONG min = 0, max = 0, step = 0, def = 0;
      HRESULT hr = m_pProcAmp->GetVideoProcRange(property, &min, &max, &step, &def);
      if (SUCCEEDED(hr)) {
        entry.min = min;
        entry.max = max;
        entry.step = step;
        entry.def = def;
      }
      return FromDriver(hr);
    }
    default: return Answer(0, E_NOTIMPL);
  }
}

bool CNetDevStreamingProcWnd::EnsureCapacity(uint32_t bytes) {
  std::lock_guard<std::mutex> g(m_blockLock);
  if (!m_block.IsOpen() || bytes > kMaxBlockSize) return false;
  if (m_block.Size() >= bytes) return true;
  if (m_peer.Send(WM_HOST_GROW_SHARED, static_cast<int32_t>(bytes)) == 0) return false;
  return m_block.Remap() && m_block.Size() >= bytes;
}

bool CNetDevStreamingProcWnd::EnsureSpareCapacity(uint32_t bytes) {
  if (!m_spare.IsOpen() || bytes > kMaxSpareSize) return false;
  if (m_spare.Size() >= bytes) return true;
  if (m_peer.Send(WM_HOST_GROW_SPARE, static_cast<int32_t>(bytes)) == 0) return false;
  return m_spare.Remap() && m_spare.Size() >= bytes;
}

void CNetDevStreamingProcWnd::WriteFrame(CODEC_TYPE codec, ULONG frameType, LONG length, int frameRate, int width,
                                         int height, const char* data, bool extended, ULONG stampLow,
                                         ULONG stampHigh) {
  if (!m_block.IsOpen()) return;
  if (length < 0 || static_cast<uint32_t>(length) > kMaxPayloadSize || (length > 0 && !data)) return;
  _tagSharedFrameHeader& own = HeaderOf(m_block)->frame;
  SpareHeader* spare = m_spare.IsOpen() ? reinterpret_cast<SpareHeader*>(m_spare.Data()) : nullptr;
  // The block's own slot first, so that with a reader that keeps up every frame goes there; the
  // spare takes the next frame while the reader still has the previous one. Under the mutex only
  // the choice is made and the slot marked Writing: the copy runs without it, so the reader takes
  // the other slot's frame meanwhile.
  uint32_t sequence = 0;
  auto choose = [&](bool last) {
    const uint32_t a = SlotState(own);
    const uint32_t b = spare ? SlotState(spare->frame) : kSlotTaken;
    int slot = -1;
    if (a == kSlotFree)
      slot = 0;
    else if (b == kSlotFree)
      slot = 1;
    else if (last && a == kSlotFull)
      slot = 0;
    else if (last && b == kSlotFull)
      slot = 1;
    if (slot < 0) return -1;
    SetSlotState(slot == 0 ? own : spare->frame, kSlotWriting);
    sequence = ++m_frameSequence;
    return slot;
  };
  // A Full slot always holds a whole frame, and a slot being written is its writer's (a devhost that
  // died mid-copy had its Writing slots freed by proxy_cam before this one started): nothing is left
  // to repair after a dead holder.
  auto holderDied = [] {};
  uint32_t* writersSleeping = spare ? &spare->writersSleeping : nullptr;
  const int index = AcquireSlotForWriting(m_writeMutex, choose, holderDied, &m_slotFreed, writersSleeping);
  if (index < 0) return;  // the mutex could not be had, or both slots stayed busy: the frame is dropped
  m_writeMutex.Unlock();
  _tagSharedFrameHeader& slot = index == 0 ? own : spare->frame;
  const bool room = index == 0 ? EnsureCapacity(static_cast<uint32_t>(length) + kHeaderSize)
                               : EnsureSpareCapacity(static_cast<uint32_t>(length) + kSpareHeaderSize);
  if (!room) {
    SetSlotState(slot, kSlotFree);
    if (HasSleeper(writersSleeping)) m_slotFreed.Signal();
    return;
  }
  char* payload = index == 0 ? PayloadOf(m_block) : reinterpret_cast<char*>(m_spare.Data()) + kSpareHeaderSize;
  slot.extended = extended ? 1 : 0;
  slot.codec = codec;
  slot.frameType = frameType;
  slot.stampLow = extended ? stampLow : 0;
  slot.stampHigh = extended ? stampHigh : 0;
  slot.length = length;
  slot.frameRate = frameRate;
  slot.width = width;
  slot.height = height;
  if (length) std::memcpy(payload, data, static_cast<size_t>(length));
  if (spare) (index == 0 ? spare->blockSequence : spare->spareSequence) = sequence;
  // Release order: the reader that sees Full sees the whole frame and its sequence. A reader that
  // is awake looks at the slots again before it sleeps, so only a sleeping one is signalled.
  SetSlotState(slot, kSlotFull);
  if (HasSleeper(spare ? &spare->readerSleeping : nullptr)) m_notify.Signal();
}

void CNetDevStreamingProcWnd::OnData(void* user, CODEC_TYPE codec, ULONG frameType, LONG length, int frameRate,
                                     int width, int height, char* data) {
  static_cast<CNetDevStreamingProcWnd*>(user)->WriteFrame(codec, frameType, length, frameRate, width, height, data,
                                                          false, 0, 0);
}

void CNetDevStreamingProcWnd::OnExtData(void* user, CODEC_TYPE codec, ULONG frameType, ULONG stampLow,
                                        ULONG stampHigh, LONG length, int frameRate, int width, int height,
                                        char* data) {
  static_cast<CNetDevStreamingProcWnd*>(user)->WriteFrame(codec, frameType, length, frameRate, width, height, data,
                                                          true, stampLow, stampHigh);
}

void CNetDevStreamingProcWnd::OnStatus(void* user, int code) {
  static_cast<CNetDevStreamingProcWnd*>(user)->m_peer.Send(WM_HOST_STATUS, code);
}

}  // namespace devhost
