/*
 * Keeps one talk-back connection and replaces it when a send on it fails. m_lock guards m_sock,
 * while m_switch tells a connect that ran outside that lock whether its socket may still be
 * stored.
 */
#include "common/talk_channel.h"

namespace netdev {

void CTalkChannel::CloseLocked() {
  if (m_sock == INVALID_SOCKET) return;
  m_sockets.Remove(m_sock);
  SockClose(&m_sock);
}

HRESULT CTalkChannel::Reopen(const char* host, int port, std::string_view head) {
  const std::shared_ptr<CTalkSwitch::Open> open = m_switch.Begin();
  {
    std::lock_guard<std::mutex> g(m_lock);
    CloseLocked();
  }
  // Connected without the lock: a Close meanwhile cuts this connect and returns at once.
  SOCKET s = CTalkSwitch::Connect(*open, m_sockets, host, port);
  if (s != INVALID_SOCKET && !head.empty()) SockSend(s, head.data(), static_cast<unsigned>(head.size()));
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_switch.KeepSocket(open, m_sockets, &s)) return E_FAIL;
  CloseLocked();
  m_sock = s;
  return S_OK;
}

void CTalkChannel::Close() {
  // Cut comes before the lock: an open that has not stored its socket yet then finds itself cut,
  // and one already stored is closed below.
  m_switch.Cut();
  std::lock_guard<std::mutex> g(m_lock);
  CloseLocked();
}

HRESULT CTalkChannel::SendOrReopen(const char* data, unsigned length, const char* host, int port,
                                   std::string_view head) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_sock != INVALID_SOCKET && SockSend(m_sock, data, length) > 0) return S_OK;
  }
  return Reopen(host, port, head);
}

bool CTalkChannel::IsOpen() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_sock != INVALID_SOCKET;
}

}  // namespace netdev
