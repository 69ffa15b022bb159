// Whole writes to the SDK's media files (recordings, snapshots, downloads): retried on EINTR and
// short writes, false on any failure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace videorecv {

// At an absolute offset; the file position is not used.
bool WriteAllAt(int fd, const uint8_t* data, size_t size, uint64_t offset);
// At the file position, which moves on.
bool WriteAll(int fd, const uint8_t* data, size_t size);

}  // namespace videorecv
