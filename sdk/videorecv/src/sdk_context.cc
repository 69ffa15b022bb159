/*
 * Keeps the process-wide list of open sessions and the target for alarm messages, both under one
 * lock. Callers pass raw pointers, which are looked up in the list before use; the Hold methods
 * also add a use under that same lock, so a session cannot leave the list between the lookup and
 * the count.
 */
#include "sdk_context.h"

#include <algorithm>

#include "connect_agent.h"
#include "equip_session.h"
#include "platform/thread.h"

namespace videorecv {

CSdkContext::CSdkContext() {
  // Makes the joiner exist first, so it is destroyed after this context: the sessions the context
  // deletes at unload may still hand an alarm watch over to it.
  platform::DrainJoiner();
}

CSdkContext::~CSdkContext() { DestroyAll(); }

CSdkContext& CSdkContext::Instance() {
  static CSdkContext context;
  return context;
}

void CSdkContext::SetAlarmTarget(uint32_t message, HWND window) {
  std::lock_guard<std::mutex> g(m_lock);
  m_alarmMessage = message;
  m_alarmWindow.Reset(window);
}

platform::WindowRef CSdkContext::AlarmWindow() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_alarmWindow;
}

void CSdkContext::AddSession(CEquipSession* s) {
  std::lock_guard<std::mutex> g(m_lock);
  m_sessions.push_back(s);
}

bool CSdkContext::RemoveSession(CEquipSession* s) {
  std::lock_guard<std::mutex> g(m_lock);
  // Of several threads closing the same session, just one gets true.
  auto it = std::find(m_sessions.begin(), m_sessions.end(), s);
  if (it == m_sessions.end()) return false;
  m_sessions.erase(it);
  return true;
}

bool CSdkContext::HasSession(const void* s) {
  std::lock_guard<std::mutex> g(m_lock);
  return std::find(m_sessions.begin(), m_sessions.end(), s) != m_sessions.end();
}

bool CSdkContext::HasAgent(const void* agent) {
  std::lock_guard<std::mutex> g(m_lock);
  // The sessions are asked while m_lock is held, so HasAgent and RemoveAgent of a session must not
  // call back into this context: the mutex is not recursive.
  for (CEquipSession* s : m_sessions)
    if (s->HasAgent(agent)) return true;
  return false;
}

bool CSdkContext::RemoveAgentFromAnySession(void* agent) {
  std::lock_guard<std::mutex> g(m_lock);
  for (CEquipSession* s : m_sessions)
    if (s->RemoveAgent(static_cast<CConnectAgent*>(agent))) return true;
  return false;
}

void CSdkContext::DestroyAll() {
  std::vector<CEquipSession*> all;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Emptying the list first makes the sessions unfindable before they are deleted, and
    // DeleteSession then runs without the lock, so it may call into this context.
    all.swap(m_sessions);
  }
  for (CEquipSession* s : all) DeleteSession(s);
}

Held<CEquipSession> CSdkContext::HoldSession(const void* s) {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = std::find(m_sessions.begin(), m_sessions.end(), s);
  if (!s || it == m_sessions.end()) return {};
  (*it)->Uses().Add();
  return Held<CEquipSession>(*it);
}

Held<CConnectAgent> CSdkContext::HoldAgent(const void* agent) {
  std::lock_guard<std::mutex> g(m_lock);
  if (!agent) return {};
  for (CEquipSession* s : m_sessions) {
    if (s->HasAgent(agent)) {
      auto* a = static_cast<CConnectAgent*>(const_cast<void*>(agent));
      // Added before the lock is released, while the agent is still known to belong to a listed
      // session.
      a->Uses().Add();
      return Held<CConnectAgent>(a);
    }
  }
  return {};
}

}  // namespace videorecv
