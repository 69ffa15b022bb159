// The sockets one device object has open on any of its threads, so that Disconnect or release can
// shut every one of them down at once instead of waiting for a slow peer.
#pragma once

#include <mutex>
#include <set>

namespace platform {

// A socket is added once it exists and removed before it is closed, both by the thread that owns
// it; ShutdownAll (from any thread) only ever calls shutdown(SHUT_RDWR), never close, so it cannot
// hit a descriptor that another thread is blocked on or that has been reused. Thread-safe.
class SocketSet {
 public:
  SocketSet() = default;
  SocketSet(const SocketSet&) = delete;
  SocketSet& operator=(const SocketSet&) = delete;

  // False (and nothing added) once ShutdownAll has run and Reset has not.
  bool Add(int fd);
  void Remove(int fd);
  // Shuts every socket of the set down; later Adds fail until Reset.
  void ShutdownAll();
  void Reset();
  // True from ShutdownAll until Reset. An owner whose socket was added just before ShutdownAll
  // and connected after it asks once more after connecting, rather than rely on what a shutdown
  // of a socket that was not yet connected does to the connection made later.
  bool Closed() const;

 private:
  mutable std::mutex m_mutex;
  std::set<int> m_sockets;
  bool m_closed = false;
};

}  // namespace platform
