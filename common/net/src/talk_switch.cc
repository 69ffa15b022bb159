#include "common/talk_switch.h"

#include "common/sock_helper.h"

namespace netdev {

namespace {

void CutOpen(CTalkSwitch::Open& open) {
  // Flag first: an open woken by the shutdown finds itself cut.
  open.cut = true;
  open.sockets.ShutdownAll();
}

}  // namespace

std::shared_ptr<CTalkSwitch::Open> CTalkSwitch::Begin() {
  auto open = std::make_shared<Open>();
  std::lock_guard<std::mutex> g(m_lock);
  if (m_current) CutOpen(*m_current);
  m_current = open;
  return open;
}

void CTalkSwitch::Cut() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_current) CutOpen(*m_current);
  m_current.reset();
}

bool CTalkSwitch::Keep(const std::shared_ptr<Open>& open) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_current == open) m_current.reset();
  return !open->cut && !open->sockets.Closed();
}

SOCKET CTalkSwitch::Connect(Open& open, platform::SocketSet& sockets, const char* host, int port) {
  SOCKET s = SockCreate(1, 0);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  // In both sets before the connect, so a release or a switch-off cuts a connect that waits.
  const bool added = sockets.Add(s);
  const bool mine = added && open.sockets.Add(s);
  if (mine && SockTryConnect(s, host, port) == 1 && !sockets.Closed()) return s;
  if (mine) open.sockets.Remove(s);
  if (added) sockets.Remove(s);
  SockClose(&s);
  return INVALID_SOCKET;
}

bool CTalkSwitch::KeepSocket(const std::shared_ptr<Open>& open, platform::SocketSet& sockets, SOCKET* s) {
  const bool keep = Keep(open);
  if (*s == INVALID_SOCKET) return false;
  open->sockets.Remove(*s);
  if (keep) return true;
  sockets.Remove(*s);
  SockClose(s);
  return false;
}

}  // namespace netdev
