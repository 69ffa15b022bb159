// The frame buffer of a stream reader: allocated once, grown to the largest frame seen, never past
// the frame cap, so a length from the camera cannot size an allocation on its own say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "devbase/netdev_types.h"

namespace stream_readers {

// The largest frame any stream driver takes.
inline constexpr int64_t kFrameCap = kMaxFrameLength;

class CFrameBuffer {
 public:
  CFrameBuffer() = default;
  CFrameBuffer(const CFrameBuffer&) = delete;
  CFrameBuffer& operator=(const CFrameBuffer&) = delete;

  // Makes room for a frame of length bytes: a buffer that is too small is replaced by one of
  // exactly that size (its bytes are not kept). False, with the buffer as it was, for a negative
  // length, one above the cap or an allocation that fails.
  bool Fit(int64_t length);
  // The first allocation of a reader (its initial capacity); the same rules as Fit.
  bool Reserve(int64_t capacity) { return Fit(capacity); }

  uint8_t* Data() { return m_data.get(); }
  const uint8_t* Data() const { return m_data.get(); }
  size_t Capacity() const { return m_capacity; }
  bool Allocated() const { return m_data != nullptr; }

 private:
  std::unique_ptr<uint8_t[]> m_data;
  size_t m_capacity = 0;
};

}  // namespace stream_readers
