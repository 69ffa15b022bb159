// The Apexx header and MPEG-4 payload forms over any bytes.
#include <cstddef>
#include <cstdint>

#include "stream_readers/apexx_frame.h"
#include "stream_readers/frame_buffer.h"

// Runs arbitrary bytes through the Apexx parsers and traps if an accepted length is not positive
// or, with the prefix added, passes the frame cap.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  // Ranges from 0 to 1044480.
  const size_t prefix = size > 0 ? data[0] * 4096u : 0;
  if (auto length = stream_readers::ParseApexxHeader(in, prefix))
    if (*length <= 0 || *length + static_cast<int64_t>(prefix) > stream_readers::kFrameCap) __builtin_trap();
  (void)stream_readers::ClassifyApexxMpeg4(size % 2 == 0, in);
  return 0;
}
