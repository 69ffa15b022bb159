// CSdkContext: the process-wide state of the library: the login sessions and the alarm window.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/msg_target.h"
#include "use_count.h"

namespace videorecv {

class CEquipSession;
class CConnectAgent;

class CSdkContext {
 public:
  CSdkContext();
  // Deletes every session, as PK_Destroy.
  ~CSdkContext();
  CSdkContext(const CSdkContext&) = delete;
  CSdkContext& operator=(const CSdkContext&) = delete;

  // The library's one context, created on first use and destroyed when the library is unloaded.
  static CSdkContext& Instance();

  void SetAlarmTarget(uint32_t message, platform::HWND window);
  uint32_t AlarmMessage() const { return m_alarmMessage.load(); }
  // A counted hold on the alarm window (NULL when none).
  platform::WindowRef AlarmWindow();

  void AddSession(CEquipSession* s);
  // Removes s from the list; false when it is not there (the caller then deletes nothing).
  bool RemoveSession(CEquipSession* s);
  bool HasSession(const void* s);
  // True when a live session lists the media connection.
  bool HasAgent(const void* agent);
  // Takes the media connection out of the list of the live session that has it; false when none
  // has (the handle is then never read).
  bool RemoveAgentFromAnySession(void* agent);
  // Removes and deletes every session.
  void DestroyAll();
  // A hold on the session or media connection while it is listed: its deletion waits for it.
  Held<CEquipSession> HoldSession(const void* s);
  Held<CConnectAgent> HoldAgent(const void* agent);

 private:
  std::mutex m_lock;
  std::vector<CEquipSession*> m_sessions;
  std::atomic<uint32_t> m_alarmMessage{0};
  platform::WindowRef m_alarmWindow;
};

}  // namespace videorecv
