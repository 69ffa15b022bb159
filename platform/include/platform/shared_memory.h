// Shared memory between a process and the children it starts: an anonymous memfd (mode 0600) that
// no other process can find, handed over only as an inherited descriptor. Also the robust
// process-shared mutex that lives in a one-page memfd of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fd.h"

namespace platform {

// A memfd mapped read-write into a fixed reservation of address space, so Data() never moves while
// the file grows or shrinks; sizes past the reservation are refused. Not thread-safe: owners that
// resize while other threads read serialise that themselves.
class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory() { Close(); }
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // A new zero-filled memfd of size bytes; label only names it in /proc for people.
  bool Create(const char* label, size_t size, size_t maxSize);
  // Maps the whole of an inherited memfd and takes ownership of the descriptor (closed on failure).
  bool Attach(int fd, size_t maxSize);
  // Sets the file to size bytes and maps it; bytes past the old size read as zero.
  bool Resize(size_t size);
  // Maps the file's current size (after the other side has resized it); never maps less than now.
  bool Remap();
  void Close();

  bool IsOpen() const { return m_base != nullptr; }
  uint8_t* Data() const { return m_base; }
  size_t Size() const { return m_size; }
  int Fd() const { return m_fd.Get(); }

 private:
  bool Reserve(size_t maxSize);
  bool MapSize(size_t size);

  UniqueFd m_fd;
  uint8_t* m_base = nullptr;
  size_t m_size = 0;
  size_t m_reserved = 0;
};

// A robust, error-checking, process-shared mutex in a page of its own. The creator initialises it
// once; children attach to the same page. When a holder dies, the next Lock reports OwnerDied and
// has already made the mutex usable again; what it guarded may be half written.
class ProcessMutex {
 public:
  enum class LockResult { Locked, OwnerDied, TimedOut, Failed };

  ProcessMutex() = default;
  ~ProcessMutex() { Close(); }
  ProcessMutex(const ProcessMutex&) = delete;
  ProcessMutex& operator=(const ProcessMutex&) = delete;

  bool Create(const char* label);
  // Takes ownership of an inherited descriptor of a page made by Create.
  bool Attach(int fd);
  void Close();
  bool IsOpen() const { return m_page.IsOpen(); }
  int Fd() const { return m_page.Fd(); }

  // Waits at most timeoutMs. Locking a mutex the calling thread already holds fails at once.
  LockResult Lock(uint32_t timeoutMs);
  void Unlock();
  // Brackets work this process does under the mutex while another process holds it on its behalf
  // (the holder sent a command and waits for the answer). A race checker sees no lock taken here,
  // so these tell it that what this process did under the mutex before comes first, and that what
  // it does now comes before its next Lock. Nothing is locked; without a race checker they are
  // empty.
  void EnterHeldByPeer();
  void LeaveHeldByPeer();

 private:
  SharedMemory m_page;
};

// True for Locked and OwnerDied: the caller holds the mutex and must Unlock it.
inline bool Holds(ProcessMutex::LockResult r) {
  return r == ProcessMutex::LockResult::Locked || r == ProcessMutex::LockResult::OwnerDied;
}

}  // namespace platform
