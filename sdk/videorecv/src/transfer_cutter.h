// TransferCutter: the sockets of a session's exchanges that run on the caller's thread (a firmware
// update waits up to two minutes), so that the session's logout cuts them at once. Shared by the
// session and the exchange, so an exchange whose session is deleted meanwhile never reads it.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "klep_socket.h"

namespace videorecv {

class TransferCutter {
 public:
  // Set by CutAll: a connect in progress gives up.
  const std::atomic<bool>& Cut() const { return m_cut; }
  // Registers an open socket; false (nothing registered) once CutAll has run.
  bool Add(KlepSocket* socket) {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_cut.load()) return false;
    m_sockets.push_back(socket);
    return true;
  }
  // Before the socket is closed or destroyed, by its owner.
  void Remove(KlepSocket* socket) {
    std::lock_guard<std::mutex> g(m_lock);
    m_sockets.erase(std::remove(m_sockets.begin(), m_sockets.end(), socket), m_sockets.end());
  }
  // Any thread: every registered socket is shut down (never closed), and later ones are refused.
  void CutAll() {
    std::lock_guard<std::mutex> g(m_lock);
    m_cut = true;
    for (KlepSocket* s : m_sockets) s->Shutdown();
  }

 private:
  std::mutex m_lock;
  std::atomic<bool> m_cut{false};
  std::vector<KlepSocket*> m_sockets;
};

}  // namespace videorecv
