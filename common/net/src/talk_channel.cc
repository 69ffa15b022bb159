#include "common/talk_channel.h"

namespace netdev {

void CTalkChannel::CloseLocked() {
  if (m_sock == INVALID_SOCKET) return;
  m_sockets.Remove(m_sock);
  SockClose(&m_sock);
}

HRESULT CTalkChannel::ReopenLocked(const char* host, int port, std::string_view head) {
  CloseLocked();
  SOCKET s = SockCreate(1, 0);
  if (s == INVALID_SOCKET) return E_FAIL;
  // In the set before the connect, so a release cuts a connect to a silent camera short.
  const bool added = m_sockets.Add(s);
  if (!added || SockTryConnect(s, host, port) != 1 || m_sockets.Closed()) {
    if (added) m_sockets.Remove(s);
    SockClose(&s);
    return E_FAIL;
  }
  if (!head.empty()) SockSend(s, head.data(), static_cast<unsigned>(head.size()));
  m_sock = s;
  return S_OK;
}

HRESULT CTalkChannel::Reopen(const char* host, int port, std::string_view head) {
  std::lock_guard<std::mutex> g(m_lock);
  return ReopenLocked(host, port, head);
}

void CTalkChannel::Close() {
  std::lock_guard<std::mutex> g(m_lock);
  CloseLocked();
}

HRESULT CTalkChannel::SendOrReopen(const char* data, unsigned length, const char* host, int port,
                                   std::string_view head) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_sock != INVALID_SOCKET && SockSend(m_sock, data, length) > 0) return S_OK;
  return ReopenLocked(host, port, head);
}

bool CTalkChannel::IsOpen() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_sock != INVALID_SOCKET;
}

}  // namespace netdev
