// Fuzz target of the Content-Length window scan: the offsets it gives stay inside the window.
#include <cstdint>
#include <cstdlib>

#include "stream_readers/content_window.h"
#include "stream_readers/frame_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto p = stream_readers::ScanContentWindow({data, size});
  using State = stream_readers::ContentWindowPart::State;
  if (p.state == State::kPicture &&
      (p.pictureAt >= size || data[p.pictureAt] != 0xFF || p.pictureAt < p.numberAt))
    std::abort();
  if ((p.state == State::kSmall || p.state == State::kPicture) &&
      (p.numberAt >= size || p.length > stream_readers::kFrameCap))
    std::abort();
  return 0;
}
