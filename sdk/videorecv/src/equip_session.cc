/*
 * Logs in to a recorder over a command connection, runs request/reply exchanges on it, and
 * optionally watches a second connection for alarms on a separate thread. Login runs
 * ConnectThread, which calls CheckUser and then may start AlarmWatch; SendCommand calls CheckUser
 * again when the channel is closed or broken. m_commandLock serialises the exchanges, m_agentLock
 * guards the list of media connections, and the alarm state's own lock decides whether the watch
 * may still read the session. Deletion goes through DeleteSession, which first sets m_abort and
 * shuts the sockets down so that waits end, then lets the calls inside leave before the destructor
 * runs.
 */
#include "equip_session.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "connect_agent.h"
#include "klep.h"
#include "platform/log.h"
#include "platform/thread.h"
#include "sdk_context.h"
#include "sdk_env.h"
#include "session_transfers.h"

namespace videorecv {

// m_transfers is declared last in the class, so the other members it can reach through the session
// are already built here.
CEquipSession::CEquipSession(CSdkContext* context)
    : m_context(context), m_transfers(std::make_unique<CSessionTransfers>(*this)) {
  NETDEV_LOGD("construct CEquipSession");
}

CEquipSession::~CEquipSession() {
  // Nothing reaches the caller once its logout has begun.
  m_notifier->Close();
  m_abort = true;
  m_command.Shutdown();
  // Downloads, senders and a firmware update in progress end before anything they read goes.
  m_transfers.reset();
  StopAlarmWatch();
  {
    // Taken only after the shutdown above: an exchange still waiting for its reply holds this lock
    // until it is woken.
    std::lock_guard<std::recursive_mutex> g(m_commandLock);
    m_command.Close();
  }
  m_encoder.reset();
  // The list is emptied under its lock and the connections are deleted outside it, so DeleteAgent
  // does not run with m_agentLock held. The alarm watch, which asks for the first connection, has
  // been stopped or detached by now.
  std::vector<CConnectAgent*> agents;
  {
    std::lock_guard<std::mutex> g(m_agentLock);
    agents.swap(m_agents);
  }
  for (CConnectAgent* a : agents) {
    NETDEV_LOGD("delete pConnect,");
    // A logout from one of the connection's own threads (inside a hook) finishes on the joiner.
    DeleteAgent(a);
  }
  NETDEV_LOGD("destroy CEquipSession");
}

void CEquipSession::Abort() {
  m_abort = true;
  m_command.Shutdown();
  // Transfers in progress (a firmware update waiting for its confirmation, say) end too.
  if (m_transfers) m_transfers->cutter->CutAll();
}

void DeleteSession(CEquipSession* session) {
  if (!session) return;
  session->Abort();
  // Waits until the exported calls have left the session. A thread that is itself inside such a
  // call would wait for itself here, hence the choice below.
  auto finish = [session] {
    session->Uses().WaitIdle();
    delete session;
  };
  // Inside a call that holds the session (its hook, say), the deletion waits on the joiner.
  if (HeldByThisThread(session)) {
    platform::HandToJoiner(finish);
  } else {
    finish();
  }
}

void CEquipSession::StopAlarmWatch() {
  AlarmWatchState& watch = *m_alarmWatch;
  watch.stop = true;
  watch.socket.Shutdown();
  // Nothing to join: the watch was not started, or an earlier call already joined it, as when the
  // destructor follows a Login that ran out of time.
  if (!m_alarmThread.joinable()) {
    watch.socket.Close();
    return;
  }
  Env().Sleep(10);
  if (watch.ended.Wait(kAlarmWatchEndWaitMs)) {
    m_alarmThread.join();
    watch.socket.Close();
    return;
  }
  // Still inside the alarm window's handler (which may be this very logout): the thread leaves the
  // session alone from now on and is joined on the joiner once the handler returns.
  {
    // Waits out a watch that is reading the session at this moment; its next check of detached
    // then makes it leave. The state itself lives on through the thread's own shared pointer.
    std::lock_guard<std::mutex> g(watch.lock);
    watch.detached = true;
  }
  platform::HandToJoiner(std::move(m_alarmThread));
}

bool CEquipSession::Login(const PK_LoginInfo& info) {
  std::memcpy(&m_info, &info, sizeof m_info);
  in_addr device{};
  // Only a numeric IPv4 address on the local /24 shortens the limit to 5 s; text that inet_pton
  // does not accept keeps 10 s.
  if (inet_pton(AF_INET, m_info.szDeviceAddr, &device) == 1 && OnLocalSlash24(device.s_addr)) m_waitSelector = false;
  platform::Event done(true, false);
  std::thread thread;
  try {
    thread = std::thread([this, &done] {
      ConnectThread();
      done.Set();
    });
  } catch (...) {
    return false;
  }
  bool inTime = Env().WaitEvent(done, LoginLimitMs());
  if (!inTime) {
    // Past its limit: wake whatever the thread waits on; it then gives up without notifying.
    m_abort = true;
    m_command.Shutdown();
    m_alarmWatch->socket.Shutdown();
  }
  // Must come before any return from here on, since the thread uses done, which lives in this
  // stack frame.
  thread.join();
  if (!inTime) {
    // The thread may have started the alarm watch just before the limit, so that is ended too.
    // m_abort stays set, which makes later commands on this session fail as well.
    StopAlarmWatch();
    std::lock_guard<std::recursive_mutex> g(m_commandLock);
    m_command.Close();
    return false;
  }
  // CheckUser leaves the command connection open only after an accepted login, so an open channel
  // stands for success.
  return m_command.IsOpen();
}

void CEquipSession::ConnectThread() {
  bool ok = CheckUser(1, 1) == 1;
  if (ok && !m_info.bAlarmConnect) {
    PostToWindow(PK_NOTIFY_SESSION_CONNECTED);
  } else if (ok) {
    const bool own = m_info.bUseAlarmAddr != 0;
    const char* address = own ? m_info.szAlarmAddr : m_info.szDeviceAddr;
    uint16_t port = own ? m_info.wAlarmPort : m_info.wDevicePort;
    // The copy takes 16 bytes, so the zeroed 17th ends the string even when the field is filled to
    // its last byte.
    char addressText[17] = {};
    std::memcpy(addressText, address, 16);
    AlarmWatchState& watch = *m_alarmWatch;
    if (watch.socket.Connect(addressText, port, kConnectLimitMs, &m_abort)) {
      Packet276 login = BuildLoginPacket(kLoginAlarm, 0, m_info.szUserName, m_info.szPassword, Env().Now(),
                                         static_cast<uint32_t>(m_info.nLoginOption));
      if (watch.socket.SendAll(login.data(), login.size()) == static_cast<int>(login.size())) {
        // Set before the thread starts: set afterwards, it could overwrite the false stored by a
        // watch that ended at once.
        watch.running = true;
        // The thread gets its own shared pointer to the state, which it may still need after the
        // session is gone.
        m_alarmThread = std::thread([this, state = m_alarmWatch] { AlarmWatch(state); });
        Env().Sleep(5);
        PostToWindow(PK_NOTIFY_SESSION_CONNECTED);
      } else {
        ok = false;
      }
    }
  }
  if (!ok && !LoginAborted()) PostToWindow(PK_NOTIFY_LOGIN_FAILED);
  NETDEV_LOGD("ConnectThread exit");
}

int CEquipSession::CheckUser(int attempts, int replyWaitSeconds) {
  // The lock is recursive because SendCommand calls this while already holding it.
  std::lock_guard<std::recursive_mutex> g(m_commandLock);
  const bool alternate = m_info.bUseCommandAddr != 0;
  char address[17] = {};
  std::memcpy(address, alternate ? m_info.szCommandAddr : m_info.szDeviceAddr, 16);
  const uint16_t port = alternate ? m_info.wCommandPort : m_info.wDevicePort;
  for (int i = 0; i < attempts; ++i) {
    if (LoginAborted()) break;
    if (m_command.Connect(address, port, kConnectLimitMs, &m_abort)) {
      Packet276 login = BuildLoginPacket(kLoginCommand, 0, m_info.szUserName, m_info.szPassword, Env().Now(),
                                         static_cast<uint32_t>(m_info.nLoginOption));
      if (m_command.SendAll(login.data(), login.size()) == static_cast<int>(login.size())) {
        uint8_t reply[kCommandPacketSize] = {};
        int n = m_command.RecvUntil(reply, sizeof reply, static_cast<uint32_t>(replyWaitSeconds) * 1000,
                                    [](size_t) { return kCommandPacketSize; });
        if (n > 0 && ReplyAccepted({reply, static_cast<size_t>(n)}, kLoginCommandReply)) {
          m_loginResult = static_cast<int32_t>(GetU32(reply, 8));
          NETDEV_LOGD("check user ok");
          return 1;
        }
      }
    }
    // Reached after a failure of any step, so a connection without an accepted login does not stay
    // open. The pause below falls between attempts only, not after the last.
    m_command.Close();
    if (i + 1 < attempts) Env().Sleep(500);
  }
  return 0;
}

int CEquipSession::SendCommand(const uint8_t* request, int length, uint8_t* reply, int replySize,
                               int replyWaitSeconds, bool userList) {
  std::lock_guard<std::recursive_mutex> g(m_commandLock);
  if (!request || length <= 0) return -1;
  if (!m_command.IsOpen() && !CheckUser(1, 1)) return -1;
  int last = -1;
  // At most two passes: if draining or sending fails, CheckUser runs once and the request is sent
  // again; a second failure ends the call. last keeps the result of the latest send, or -1 when
  // none was tried.
  for (bool relogged = false;; relogged = true) {
    if (LoginAborted()) return -1;
    if (m_command.Drain()) {
      last = m_command.SendAll(request, static_cast<size_t>(length));
      if (last == length) {
        if (!reply || replySize <= 0) return last;
        std::memset(reply, 0, static_cast<size_t>(replySize));
        const size_t capacity = static_cast<size_t>(replySize);
        // Once the request has gone out whole, the outcome of the receive is returned as it is. A
        // missing reply does not repeat the request, which the recorder may already have carried
        // out.
        return m_command.RecvUntil(reply, capacity, static_cast<uint32_t>(replyWaitSeconds) * 1000,
                                   [&](size_t got) { return ReplyBytesWanted({reply, got}, capacity, userList); });
      }
    }
    // The channel broke (the recorder closed it, say): one new login, then the request again.
    if (relogged || !CheckUser(1, 4)) return last;
  }
}

void CEquipSession::CloseCommand() {
  std::lock_guard<std::recursive_mutex> g(m_commandLock);
  m_command.Close();
}

int CEquipSession::ExchangeAsIs(const uint8_t* request, size_t length, uint8_t* reply, size_t replySize,
                                uint32_t waitMs) {
  std::lock_guard<std::recursive_mutex> g(m_commandLock);
  // A failed send returns before reply is cleared, so the caller's buffer is then unchanged.
  if (m_command.SendAll(request, length) != static_cast<int>(length)) return -1;
  std::memset(reply, 0, replySize);
  return m_command.RecvUntil(reply, replySize, waitMs, [&](size_t) { return replySize; });
}

void SessionNotifier::SetWindow(HWND window) {
  std::lock_guard<std::mutex> g(m_lock);
  m_window.Reset(window);
}

void SessionNotifier::SetHook(PFN_PK_SESSION_HOOK hook, void* user) {
  std::lock_guard<std::mutex> g(m_lock);
  m_hook = hook;
  m_hookUser = user;
}

void SessionNotifier::Close() {
  std::lock_guard<std::mutex> g(m_lock);
  m_closed = true;
  m_window.Reset();
  m_hook = nullptr;
  m_hookUser = nullptr;
}

void SessionNotifier::Post(uint32_t code) {
  platform::WindowRef window;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Copied under the lock and posted to outside it, so SetWindow or Close is not held up by the
    // post.
    window = m_window;
  }
  if (platform::IsWindow(window.Get())) platform::PostMessage(window.Get(), WM_PK_SESSION, code, 0);
}

SessionNotifier::Targets SessionNotifier::Current() {
  std::lock_guard<std::mutex> g(m_lock);
  return {m_window, m_hook, m_hookUser};
}

void SessionNotifier::Notify(uint32_t code, intptr_t lParam) { Deliver(WM_PK_SESSION, code, lParam); }

void SessionNotifier::Deliver(uint32_t message, uint32_t code, intptr_t lParam) {
  const auto [window, hook, user] = Current();
  if (platform::IsWindow(window.Get())) platform::PostMessage(window.Get(), message, code, lParam);
  // Called without the lock, so the hook may call any export, a logout included.
  if (hook) hook(message, code, lParam, user);
}

void SessionNotifier::NotifyRecordClosed(const PK_RecordFileInfo& record) {
  const auto [window, hook, user] = Current();
  if (platform::IsWindow(window.Get())) {
    // A posted message is read after this function has returned, so the window needs a copy that
    // outlives record. The hook is called directly and can use record itself.
    auto* copy = new PK_RecordFileInfo(record);
    if (!platform::PostMessage(window.Get(), WM_PK_SESSION, PK_NOTIFY_RECORD_FILE_CLOSED,
                               reinterpret_cast<intptr_t>(copy))) {
      delete copy;
    }
  }
  if (hook) hook(WM_PK_SESSION, PK_NOTIFY_RECORD_FILE_CLOSED, reinterpret_cast<intptr_t>(&record), user);
}

void CEquipSession::AddAgent(CConnectAgent* agent) {
  std::lock_guard<std::mutex> g(m_agentLock);
  m_agents.push_back(agent);
}

// When two threads remove the same connection, only one of them gets true.
bool CEquipSession::RemoveAgent(CConnectAgent* agent) {
  std::lock_guard<std::mutex> g(m_agentLock);
  auto it = std::find(m_agents.begin(), m_agents.end(), agent);
  if (it == m_agents.end()) return false;
  m_agents.erase(it);
  return true;
}

// The pointer is returned without the lock, so the connection may be gone by the time it is used.
// The alarm watch only stores its value in the packet; RenameFirstAgent, which calls into the
// object, keeps the lock.
CConnectAgent* CEquipSession::FirstAgent() {
  std::lock_guard<std::mutex> g(m_agentLock);
  return m_agents.empty() ? nullptr : m_agents.front();
}

void CEquipSession::RenameFirstAgent(const char* name) {
  // Under the list's lock: a connection being disconnected has left the list before it is freed.
  std::lock_guard<std::mutex> g(m_agentLock);
  if (!m_agents.empty()) m_agents.front()->SetDeviceName(name);
}

// Compares addresses without reading through the pointer, so it can be asked about a handle whose
// connection is already deleted.
bool CEquipSession::HasAgent(const void* agent) {
  std::lock_guard<std::mutex> g(m_agentLock);
  return std::find(m_agents.begin(), m_agents.end(), agent) != m_agents.end();
}

CPtzEncoder* CEquipSession::SelectEncoder(int32_t protocol) {
  // The encoder of the same protocol number is kept, so an action it does not know sends its last
  // packet again.
  if (m_encoder && m_encoderRequest == protocol) return m_encoder.get();
  // Frees the old encoder, so a pointer returned earlier is valid only until another protocol
  // number is asked for. If none could be created, m_encoder is null and the next call tries
  // again, even for the same number.
  m_encoder.reset();
  m_encoder = CreatePtzEncoder(protocol);
  m_encoderRequest = protocol;
  return m_encoder.get();
}

AlarmAction PrepareAlarm(uint8_t (&packet)[276], void* firstVideo) {
  std::span<uint8_t> p(packet);
  if (std::memcmp(packet, "KLEP", 4) != 0 || GetU32(p, 4) != kAlarmPacket) return AlarmAction::Ignore;
  switch (GetU32(p, offsetof(PK_AlarmRecord, nAlarmType))) {
    case 4:
      return AlarmAction::Rename;
    case 1:
    case 2: {
      const char* text = GetU32(p, 24) == 1 ? kMotionAlarmText : kInputAlarmText;
      char* field = reinterpret_cast<char*>(packet) + offsetof(PK_AlarmRecord, szText);
      // Cleared first so that nothing the recorder sent remains behind the shorter text; the copy
      // is cut to the field's size.
      std::memset(field, 0, sizeof PK_AlarmRecord::szText);
      std::memcpy(field, text, std::min(std::strlen(text), sizeof PK_AlarmRecord::szText));
      // Stores the pointer's value, not the object behind it; it is null when the session has no
      // media connection.
      std::memcpy(packet + offsetof(PK_AlarmRecord, hVideo), &firstVideo, sizeof firstVideo);
      return AlarmAction::Deliver;
    }
    default:
      return AlarmAction::Unknown;
  }
}

void CEquipSession::AlarmWatch(const std::shared_ptr<AlarmWatchState>& state) {
  AlarmWatchState& watch = *state;
  // Read once at the start, because the session may be gone by the time an alarm is delivered.
  CSdkContext* context = m_context;
  int lastError = 0;
  while (!watch.stop.load()) {
    uint8_t packet[kCommandPacketSize] = {};
    // A wait of at most 5 s, after which the loop looks at stop again; StopAlarmWatch shuts the
    // socket down so that it need not wait that long.
    platform::RecvResult head = watch.socket.Recv(packet, sizeof packet, platform::Deadline::After(5000));
    if (head.status == platform::RecvStatus::kClosed || head.status == platform::RecvStatus::kFailed) {
      // The recorder closed the alarm connection (or it failed): nothing more will come.
      lastError = errno;
      break;
    }
    if (head.Ok()) {
      // Asks for the rest of the 276-byte packet: after a first part of 100 bytes, 176 more.
      int n = watch.socket.RecvUntil(packet + head.count, sizeof packet - head.count, 5000,
                                     [&](size_t) { return sizeof packet - head.count; });
      if (n < 0) {
        lastError = errno;
        break;
      }
      AlarmAction action;
      {
        // Covers the reads of the session and ends before the handler is called. Held during
        // SendMessage, it would block a logout made inside the handler, which takes the same lock
        // in StopAlarmWatch.
        std::lock_guard<std::mutex> g(watch.lock);
        if (watch.detached) break;
        action = PrepareAlarm(packet, FirstAgent());
        if (action == AlarmAction::Rename) {
          char name[64];
          GetText(packet, offsetof(PK_AlarmRecord, szName), name, sizeof name);
          RenameFirstAgent(name);
        }
      }
      switch (action) {
        case AlarmAction::Deliver: {
          // The handler may log this session out: the record lives on this thread's stack, and
          // nothing of the session is read after the handler returns unless the session still
          // exists (StopAlarmWatch).
          platform::WindowRef window = context->AlarmWindow();
          if (window.Get() && !watch.stop.load())
            platform::SendMessage(window.Get(), context->AlarmMessage(), reinterpret_cast<platform::WPARAM>(packet),
                                  0);
          break;
        }
        case AlarmAction::Unknown:
          NETDEV_LOGD("unknown ALARM");
          break;
        case AlarmAction::Rename:
        case AlarmAction::Ignore:
          break;
      }
    }
    Env().Sleep(10);
  }
  NETDEV_LOGD("ThreadEventWatch exit,%d", lastError);
  // Cleared before the event is set, so whoever wakes on ended already sees the watch as not
  // running. Only the shared state is touched here, since the session may no longer exist.
  watch.running = false;
  watch.ended.Set();
}

}  // namespace videorecv
