#include "platform/shared_memory.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace platform {

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace {
constexpr size_t kPage = 4096;
size_t RoundUp(size_t n) { return (n + kPage - 1) / kPage * kPage; }

// ThreadSanitizer's happens-before edges on the mutex's address: it does not see the timed lock
// of a process-shared mutex, nor work done while another process holds it.
#if defined(__SANITIZE_THREAD__)
void AnnounceAcquire(void* mutex) { __tsan_acquire(mutex); }
void AnnounceRelease(void* mutex) { __tsan_release(mutex); }
// Nor does it intercept pthread_mutex_clocklock: the timed lock is announced as a try-lock, so the
// unlock it intercepts finds the mutex held by this thread.
void AnnounceLockAttempt(void* mutex) { __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock); }
void AnnounceLockResult(void* mutex, bool locked) {
  __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
}
#else
void AnnounceAcquire(void*) {}
void AnnounceRelease(void*) {}
void AnnounceLockAttempt(void*) {}
void AnnounceLockResult(void*, bool) {}
#endif
}  // namespace

bool SharedMemory::Reserve(size_t maxSize) {
  m_reserved = RoundUp(maxSize);
  void* p = ::mmap(nullptr, m_reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    m_reserved = 0;
    return false;
  }
  m_base = static_cast<uint8_t*>(p);
  return true;
}

bool SharedMemory::MapSize(size_t size) {
  if (size == 0 || size > m_reserved) return false;
  // MAP_FIXED replaces pages of the reservation in place, so the address stays. Only the pages
  // that change are mapped anew: the ones already mapped stay as they are, since other threads
  // read and write them meanwhile (a header at the start) and a mapping replaced under them is,
  // to the race checker, a write of all of it.
  const size_t mapped = RoundUp(size), had = RoundUp(m_size);
  if (mapped > had) {
    void* p = ::mmap(m_base + had, mapped - had, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, m_fd.Get(),
                     static_cast<off_t>(had));
    if (p == MAP_FAILED) return false;
  } else if (mapped < had) {
    ::mmap(m_base + mapped, had - mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
  }
  m_size = size;
  return true;
}

bool SharedMemory::Create(const char* label, size_t size, size_t maxSize) {
  Close();
  int fd = ::memfd_create(label ? label : "shared", MFD_CLOEXEC);
  if (fd < 0) return false;
  m_fd.Reset(fd);
  if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 || !Reserve(maxSize) ||
      !MapSize(size)) {
    Close();
    return false;
  }
  return true;
}

bool SharedMemory::Attach(int fd, size_t maxSize) {
  Close();
  m_fd.Reset(fd);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<size_t>(st.st_size) > maxSize || !Reserve(maxSize) ||
      !MapSize(static_cast<size_t>(st.st_size))) {
    Close();
    return false;
  }
  return true;
}

bool SharedMemory::Resize(size_t size) {
  if (!IsOpen() || size == 0 || size > m_reserved) return false;
  if (size < m_size) {
    // Unmap first: pages past the new end of the file would fault.
    size_t old = m_size;
    if (!MapSize(size)) return false;
    if (::ftruncate(m_fd.Get(), static_cast<off_t>(size)) != 0) {
      MapSize(old);
      return false;
    }
    return true;
  }
  if (::ftruncate(m_fd.Get(), static_cast<off_t>(size)) != 0) return false;
  return MapSize(size);
}

bool SharedMemory::Remap() {
  if (!IsOpen()) return false;
  struct stat st {};
  if (::fstat(m_fd.Get(), &st) != 0 || st.st_size <= 0) return false;
  size_t size = static_cast<size_t>(st.st_size);
  if (size > m_reserved) return false;
  if (size <= m_size) return true;
  return MapSize(size);
}

void SharedMemory::Close() {
  if (m_base) ::munmap(m_base, m_reserved);
  m_base = nullptr;
  m_size = 0;
  m_reserved = 0;
  m_fd.Reset();
}

bool ProcessMutex::Create(const char* label) {
  Close();
  if (!m_page.Create(label, kPage, kPage)) return false;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  int rc = pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(m_page.Data()), &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    Close();
    return false;
  }
  return true;
}

bool ProcessMutex::Attach(int fd) {
  Close();
  if (!m_page.Attach(fd, kPage)) return false;
  if (m_page.Size() < sizeof(pthread_mutex_t)) {
    Close();
    return false;
  }
  return true;
}

void ProcessMutex::Close() { m_page.Close(); }

ProcessMutex::LockResult ProcessMutex::Lock(uint32_t timeoutMs) {
  if (!IsOpen()) return LockResult::Failed;
  auto* m = reinterpret_cast<pthread_mutex_t*>(m_page.Data());
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int rc;
  AnnounceLockAttempt(m);
  do {
    rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
  } while (rc == EINTR);
  AnnounceLockResult(m, rc == 0 || rc == EOWNERDEAD);
  switch (rc) {
    case 0: AnnounceAcquire(m); return LockResult::Locked;
    case EOWNERDEAD:
      pthread_mutex_consistent(m);
      AnnounceAcquire(m);
      return LockResult::OwnerDied;
    case ETIMEDOUT: return LockResult::TimedOut;
    default: return LockResult::Failed;  // EDEADLK, ENOTRECOVERABLE
  }
}

void ProcessMutex::EnterHeldByPeer() {
  if (IsOpen()) AnnounceAcquire(m_page.Data());
}

void ProcessMutex::LeaveHeldByPeer() {
  if (IsOpen()) AnnounceRelease(m_page.Data());
}

void ProcessMutex::Unlock() {
  if (!IsOpen()) return;
  AnnounceRelease(m_page.Data());
  pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(m_page.Data()));
}

}  // namespace platform
