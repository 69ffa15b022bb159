/*
 * Replaces the buffer only after the new allocation has succeeded, so a failed growth leaves
 * Data() and Capacity() matching.
 */
#include "stream_readers/frame_buffer.h"

#include <new>

namespace stream_readers {

bool CFrameBuffer::Fit(int64_t length) {
  if (length < 0 || length > kFrameCap) return false;
  const size_t wanted = static_cast<size_t>(length);
  if (m_data && wanted <= m_capacity) return true;
  // A first request for 0 bytes still allocates one, so Allocated() becomes true while the
  // capacity stays 0.
  std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[wanted == 0 ? 1 : wanted]);
  if (!grown) return false;
  m_data = std::move(grown);
  m_capacity = wanted;
  return true;
}

}  // namespace stream_readers
