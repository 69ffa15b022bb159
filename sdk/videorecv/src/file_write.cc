// Whole writes to media files (see file_write.h).
#include "file_write.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace videorecv {

// A size of 0 returns true without a system call.
bool WriteAllAt(int fd, const uint8_t* data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    // EINTR means no byte was written, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure, because repeating a call that makes no progress could loop
    // forever.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace videorecv
