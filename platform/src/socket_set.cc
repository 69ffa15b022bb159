/*
 * Tracks sockets under one mutex so that another thread can shut them all down at once, waking
 * calls blocked on them.
 */
#include "platform/socket_set.h"

#include <sys/socket.h>

namespace platform {

bool SocketSet::Add(int fd) {
  std::lock_guard<std::mutex> g(m_mutex);
  // Refusing here keeps a socket that arrives after ShutdownAll from being missed.
  if (m_closed) return false;
  m_sockets.insert(fd);
  return true;
}

void SocketSet::Remove(int fd) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_sockets.erase(fd);
}

void SocketSet::ShutdownAll() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_closed = true;
  for (int fd : m_sockets) ::shutdown(fd, SHUT_RDWR);
}

void SocketSet::Reset() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_closed = false;
}

bool SocketSet::Closed() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_closed;
}

}  // namespace platform
