// Signals and messages between a process and its children: an eventfd for a Win32 auto-reset
// event, and a SOCK_SEQPACKET socketpair for window messages (one message per send, boundaries
// kept). Both are private: they exist only as descriptors of the two processes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fd.h"

namespace platform {

// Auto-reset event across processes: Signal adds to the counter, a successful Wait empties it, so
// several signals before a wait wake it once.
class EventFd {
 public:
  bool Create();
  // Takes ownership of an inherited eventfd descriptor.
  bool Attach(int fd);
  void Close() { m_fd.Reset(); }
  bool IsOpen() const { return m_fd.Valid(); }
  int Fd() const { return m_fd.Get(); }

  void Signal();
  // True when signalled within timeoutMs; false on time-out or a closed event.
  bool Wait(uint32_t timeoutMs);
  // Empties the counter without waiting; true when it was signalled.
  bool Consume();

 private:
  UniqueFd m_fd;
};

// One end of a SOCK_SEQPACKET socketpair.
class SeqPacket {
 public:
  enum class Status { Ok, TimedOut, Closed, Failed };
  struct Received {
    Status status;
    size_t length;  // the whole message's length; more than the buffer when it was cut
  };

  SeqPacket() = default;
  explicit SeqPacket(UniqueFd fd) : m_fd(std::move(fd)) {}
  // Both ends close-on-exec; a child gets its end only through an explicit descriptor mapping.
  static bool Pair(SeqPacket* a, SeqPacket* b);
  // Takes ownership of an inherited descriptor; false unless it is a SOCK_SEQPACKET socket.
  bool Attach(int fd);
  void Close() { m_fd.Reset(); }
  bool IsOpen() const { return m_fd.Valid(); }
  int Fd() const { return m_fd.Get(); }
  UniqueFd TakeFd() { return std::move(m_fd); }

  // Sends two pieces as one message (the header, then the payload); never raises SIGPIPE.
  bool Send(const void* head, size_t headLength, const void* payload = nullptr, size_t payloadLength = 0);
  // Waits up to timeoutMs for one message and copies at most size bytes of it.
  Received Receive(void* buffer, size_t size, uint32_t timeoutMs);
  // True when the other end has closed (no process holds it any more).
  bool PeerClosed() const;
  // Shuts this end down without closing it: a Receive waiting on another thread ends (Closed), and
  // so does every later Send and Receive.
  void Shutdown();

 private:
  UniqueFd m_fd;
};

}  // namespace platform
