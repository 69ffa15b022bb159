// CEquipSession: one logged-in recorder (the login handle). Owns the command channel with its
// login thread, the alarm connection and its watch, the PTZ encoder, and the session's media
// connections.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "klep_socket.h"
#include "platform/msg_target.h"
#include "platform/sync.h"
#include "ptz_encoder.h"
#include "use_count.h"
#include "videorecv_sdk.h"

namespace videorecv {

class CSdkContext;
class CConnectAgent;
class CSessionTransfers;

// Reply wait of every device command, seconds.
inline constexpr int kCommandReplyWaitSeconds = 5;
// How long a session's deletion waits for its alarm watch to end, ms. A watch still inside the
// alarm window's handler then (a handler that logs out, or one that is slow) is left to end on
// the joiner and no longer reads the session.
inline constexpr uint32_t kAlarmWatchEndWaitMs = 1500;

// Where a session's notifications go: its window and its hook. Shared with the session's media
// connections, so a connection whose deletion finishes after its session's (on the joiner) never
// reads the session; once closed, nothing more is delivered.
class SessionNotifier {
 public:
  void SetWindow(HWND window);
  void SetHook(PFN_PK_SESSION_HOOK hook, void* user);
  // WM_PK_SESSION to the window when it is one, then the hook.
  void Notify(uint32_t code, intptr_t lParam);
  // Notification 9: the hook gets record itself (valid during the call); the window a copy of its
  // own, freed by PK_FreeRecordFileInfo (or here when it cannot be posted).
  void NotifyRecordClosed(const PK_RecordFileInfo& record);
  // A message of its own (not WM_PK_SESSION) to the window when it is one, then the hook.
  void Deliver(uint32_t message, uint32_t code, intptr_t lParam);
  // Window only.
  void Post(uint32_t code);
  void Close();
  // Whether the session's talk-back capture is started: what the video displays show as their
  // talk-back status line. Any thread.
  void SetTalkBackStarted(bool started) { m_talkBack = started; }
  bool TalkBackStarted() const { return m_talkBack.load(); }

 private:
  struct Targets {
    platform::WindowRef window;
    PFN_PK_SESSION_HOOK hook;
    void* user;
  };
  // The window and hook now; delivered to without the lock, so the hook may call any export.
  Targets Current();

  std::atomic<bool> m_talkBack{false};
  std::mutex m_lock;
  bool m_closed = false;
  platform::WindowRef m_window;
  PFN_PK_SESSION_HOOK m_hook = nullptr;
  void* m_hookUser = nullptr;
};

// The alarm connection and what its watch thread shares with the session that started it. The
// thread holds lock while it reads the session; once detached is set, it reads it no more.
struct AlarmWatchState {
  KlepSocket socket;
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
  platform::Event ended{true, false};
  std::mutex lock;
  bool detached = false;
};

class CEquipSession {
 public:
  explicit CEquipSession(CSdkContext* context);
  // Ends the login thread and the alarm watch, closes both connections and deletes every media
  // connection of the session.
  ~CEquipSession();
  CEquipSession(const CEquipSession&) = delete;
  CEquipSession& operator=(const CEquipSession&) = delete;

  void SetNotifyWindow(HWND window) { m_notifier->SetWindow(window); }
  // Runs the login thread within its limit (5 s for a recorder on this host's /24 network, 10 s
  // otherwise). True when the recorder accepted the command login in time; a thread past its
  // limit is woken by shutting its connections down, and the login fails.
  bool Login(const PK_LoginInfo& info);
  int32_t LoginResult() const { return m_loginResult.load(); }
  // The limit Login used, ms.
  uint32_t LoginLimitMs() const { return m_waitSelector ? 10000 : 5000; }

  // (Re)opens the command connection and logs in; 1 on success.
  int CheckUser(int attempts, int replyWaitSeconds);
  // One request/reply exchange on the command channel, serialised with every other. Logs in first
  // when the channel is closed, and re-logs in at most once when the channel turns out broken.
  // Returns the bytes received (bytes sent when reply is NULL or replySize <= 0), 0 when no reply
  // came in time, -1 on failure. The reply is read until replySize bytes (for the user list, the
  // records its header announces) arrived or the wait ended.
  int SendCommand(const uint8_t* request, int length, uint8_t* reply, int replySize, int replyWaitSeconds,
                  bool userList = false);
  // Closes the command connection; the next command logs in again.
  void CloseCommand();
  // One exchange on the command connection as it is (no drain, no new login), serialised with
  // SendCommand: the request, then one reply of up to replySize bytes within waitMs. -1 when the
  // request could not be sent, else the bytes received (0 when none came in time).
  int ExchangeAsIs(const uint8_t* request, size_t length, uint8_t* reply, size_t replySize, uint32_t waitMs);

  // The file list, downloads, firmware update and senders of the session.
  CSessionTransfers& Transfers() { return *m_transfers; }

  // WM_PK_SESSION to the notification window when it is one, then the session hook.
  void Notify(uint32_t code, intptr_t lParam) { m_notifier->Notify(code, lParam); }
  void Deliver(uint32_t message, uint32_t code, intptr_t lParam) {
    m_notifier->Deliver(message, code, lParam);
  }
  // Window only (codes 1 and 6).
  void PostToWindow(uint32_t code) { m_notifier->Post(code); }
  void SetSessionHook(PFN_PK_SESSION_HOOK hook, void* user) { m_notifier->SetHook(hook, user); }
  const std::shared_ptr<SessionNotifier>& Notifier() const { return m_notifier; }

  const PK_LoginInfo& Info() const { return m_info; }
  const char* Name() const { return m_name; }

  // Media connections, in creation order.
  void AddAgent(CConnectAgent* agent);
  // Removes the agent from the list; false when it is not there.
  bool RemoveAgent(CConnectAgent* agent);
  CConnectAgent* FirstAgent();
  // Renames the first media connection, if any, while it is listed.
  void RenameFirstAgent(const char* name);
  // True when the media connection is in the list.
  bool HasAgent(const void* agent);
  // True while the alarm watch runs.
  bool AlarmWatchRunning() const { return m_alarmWatch->running.load(); }

  // The PTZ part: the encoder for a protocol number, replacing one made for another number.
  CPtzEncoder* SelectEncoder(int32_t protocol);

  // The exported calls inside the session now.
  UseCount& Uses() { return m_uses; }
  // Makes every wait of the session give up (the command channel, the login thread): the first
  // step of its deletion, so calls still inside end soon.
  void Abort();

 private:
  void ConnectThread();
  // The watch thread's body; it reads the session only under the state's lock, until detached.
  void AlarmWatch(const std::shared_ptr<AlarmWatchState>& state);
  // Ends the alarm watch: waits for it up to kAlarmWatchEndWaitMs, then leaves it to the joiner.
  void StopAlarmWatch();
  bool LoginAborted() const { return m_abort.load(); }

  CSdkContext* m_context;
  char m_name[64] = {};
  std::shared_ptr<SessionNotifier> m_notifier = std::make_shared<SessionNotifier>();
  PK_LoginInfo m_info{};
  std::unique_ptr<CPtzEncoder> m_encoder;
  int32_t m_encoderRequest = 0;
  KlepSocket m_command;
  std::shared_ptr<AlarmWatchState> m_alarmWatch = std::make_shared<AlarmWatchState>();
  bool m_waitSelector = true;
  std::mutex m_agentLock;
  std::vector<CConnectAgent*> m_agents;
  std::recursive_mutex m_commandLock;
  std::atomic<int32_t> m_loginResult{-1};
  // Set when the session goes away or a login thread ran past its limit: every wait gives up.
  std::atomic<bool> m_abort{false};
  std::thread m_alarmThread;
  UseCount m_uses;
  std::unique_ptr<CSessionTransfers> m_transfers;
};

// Deletes a session that has left the context's list, once no exported call is inside it.
void DeleteSession(CEquipSession* session);

// What the alarm watch does with one alarm packet (after filling it in).
enum class AlarmAction { Ignore, Rename, Deliver, Unknown };

// Examines a received alarm packet: for types 1 and 2 fills in the description and the video
// handle; type 4 asks for the first connection's new name (Rename, the name text at 84).
AlarmAction PrepareAlarm(uint8_t (&packet)[276], void* firstVideo);

// The GBK descriptions of alarm types 1 and 2.
inline constexpr char kMotionAlarmText[] = "\xD2\xC6\xB6\xAF\xD5\xEC\xB2\xE2\xB7\xA2\xC9\xFA\xB1\xA8\xBE\xAF";
inline constexpr char kInputAlarmText[] = "I/O\xB1\xE4\xBB\xAF\xB1\xA8\xBE\xAF";

}  // namespace videorecv
