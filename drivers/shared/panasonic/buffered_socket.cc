/*
 * Gathers outgoing bytes in a fixed-size buffer and sends them over a TCP connection one full
 * buffer at a time. Write copies through Append and calls Flush on each fill, while SendText goes
 * straight to the socket and leaves the buffered bytes alone. The socket value changes under
 * m_socketLock, which Abort also takes.
 */
#include "buffered_socket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "common/sock_helper.h"
#include "platform/socket_io.h"

namespace {
constexpr unsigned kReplyBytes = 4096;
constexpr unsigned kReplyWaitMs = 1000;
}  // namespace

CBufferedSocket::CBufferedSocket()
    : m_socket(INVALID_SOCKET),
      m_capacity(kDefaultCapacity),
      m_buffer(new (std::nothrow) uint8_t[kDefaultCapacity]),
      m_used(0) {
  // Zero capacity stands for no buffer: IsFull then stays false and Write refuses at once.
  if (!m_buffer) m_capacity = 0;
}

CBufferedSocket::~CBufferedSocket() { Close(); }

int CBufferedSocket::Connect(const char* host, int port) {
  Close();
  SOCKET s = SockCreate(1, 0);
  if (s == INVALID_SOCKET) return 0;
  if (m_sockets && !m_sockets->Add(s)) {
    SockClose(&s);
    return 0;
  }
  {
    std::lock_guard<std::mutex> g(m_socketLock);
    m_socket = s;
  }
  // A shutdown of the set while the connect ran may have missed the unconnected socket.
  if (SockTryConnect(s, host, port) == 1 && !(m_sockets && m_sockets->Closed())) return 1;
  Close();
  return 0;
}

void CBufferedSocket::Close() {
  std::lock_guard<std::mutex> g(m_socketLock);
  // The socket leaves the set before it is closed, so the set never holds a descriptor number the
  // system may already have given to another connection.
  if (m_socket != INVALID_SOCKET && m_sockets) m_sockets->Remove(m_socket);
  SockClose(&m_socket);
}

void CBufferedSocket::Abort() {
  std::lock_guard<std::mutex> g(m_socketLock);
  platform::ShutdownSocket(m_socket);
}

unsigned CBufferedSocket::Append(const uint8_t* data, unsigned n) {
  if (!data || !m_buffer) return 0;
  // m_used never exceeds m_capacity, so the unsigned subtraction cannot wrap.
  const unsigned take = std::min(n, m_capacity - m_used);
  std::memcpy(m_buffer.get() + m_used, data, take);
  m_used += take;
  return take;
}

int CBufferedSocket::Flush() {
  if (m_used == 0) return 1;
  if (SockSend(m_socket, reinterpret_cast<const char*>(m_buffer.get()), m_used) != static_cast<int>(m_used))
    return 0;
  m_used = 0;
  return 1;
}

int CBufferedSocket::Write(const char* data, int length) {
  // Without a buffer nothing could ever be taken, and the loop below would not end.
  if (m_capacity == 0 || !m_buffer || length < 0 || (!data && length > 0)) return 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
  unsigned left = static_cast<unsigned>(length);
  while (left > 0) {
    const unsigned took = Append(p, left);
    p += took;
    left -= took;
    // From an empty buffer of 10240, a write of 25000 bytes flushes twice and leaves 4520 waiting.
    if (IsFull() && !Flush()) return 0;
  }
  return 1;
}

int CBufferedSocket::SendText(const char* text) {
  if (!text) return 0;
  const unsigned n = static_cast<unsigned>(std::strlen(text));
  if (SockSend(m_socket, text, n) != static_cast<int>(n)) return 0;
  char reply[kReplyBytes];
  char* p = reply;
  // The result is ignored, so a silent camera still gives 1.
  SockRecv(m_socket, &p, sizeof(reply), kReplyWaitMs);
  return 1;
}

bool CBufferedSocket::SetBufferSize(unsigned n) {
  // Bytes still waiting in the old buffer are dropped, not sent.
  m_buffer.reset(n ? new (std::nothrow) uint8_t[n] : nullptr);
  m_capacity = m_buffer ? n : 0;
  m_used = 0;
  return m_buffer != nullptr;
}
