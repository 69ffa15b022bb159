// One TCP connection of the SDK. The owning thread connects, sends and receives; any other thread
// may Shutdown() it to wake a blocked wait at once (the descriptor is closed only by its owner, so
// a shutdown never meets a reused descriptor). Every wait has a limit; sends never raise SIGPIPE.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/deadline.h"
#include "platform/socket_io.h"

namespace videorecv {

// Connect limit of every connection (the recorder's protocol gives none).
inline constexpr uint32_t kConnectLimitMs = 5000;

class KlepSocket {
 public:
  KlepSocket() = default;
  ~KlepSocket() { Close(); }
  KlepSocket(const KlepSocket&) = delete;
  KlepSocket& operator=(const KlepSocket&) = delete;

  bool IsOpen() const { return m_fd.load() >= 0; }
  // Closes an open connection, then connects to the dotted IPv4 address within limitMs. Gives up
  // at once when *stop is set (NULL: never) or Shutdown is called meanwhile. False on failure, the
  // socket then closed.
  bool Connect(const char* address, uint16_t port, uint32_t limitMs, const std::atomic<bool>* stop = nullptr);
  // All of the bytes within limitMs: their count, or -1.
  int SendAll(const void* data, size_t length, uint32_t limitMs = 5000);
  // One wait-and-receive before the deadline (a closed socket gives kFailed).
  platform::RecvResult Recv(void* buffer, size_t size, const platform::Deadline& deadline);
  // Receives into buffer until wanted(bytes so far) bytes arrived, within waitMs for the whole
  // reply. Returns the count; 0 when nothing arrived in time, -1 when the peer closed or an error
  // came before any byte.
  template <typename Wanted>
  int RecvUntil(uint8_t* buffer, size_t capacity, uint32_t waitMs, Wanted wanted);
  // Reads and discards whatever is waiting; false when the peer closed or an error came.
  bool Drain();
  // Any thread: wakes every wait on the connection; it then fails.
  void Shutdown();
  void Close();

 private:
  std::mutex m_lock;
  std::atomic<int> m_fd{-1};
};

template <typename Wanted>
int KlepSocket::RecvUntil(uint8_t* buffer, size_t capacity, uint32_t waitMs, Wanted wanted) {
  size_t got = 0;
  const platform::Deadline deadline = platform::Deadline::After(waitMs);
  while (got < capacity) {
    size_t want = wanted(got);
    if (want > capacity) want = capacity;
    if (got >= want) break;
    platform::RecvResult r = Recv(buffer + got, want - got, deadline);
    if (!r.Ok()) {
      if (got) break;
      return r.status == platform::RecvStatus::kTimedOut ? 0 : -1;
    }
    got += r.count;
  }
  return static_cast<int>(got);
}

}  // namespace videorecv
