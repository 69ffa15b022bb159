// The ACTi stream parsers over any bytes: a header, its payload length, the video information
// and both frame kinds.
#include <cstddef>
#include <cstdint>

#include "stream_readers/acti_frame.h"
#include "stream_readers/frame_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  if (auto h = stream_readers::ParseActiHeader(in)) {
    if (auto p = stream_readers::ActiPayloadOf(*h))
      if (p->length < 0 || p->length > stream_readers::kFrameCap) __builtin_trap();
  }
  if (size > stream_readers::kActiHeaderBytes) {
    if (auto v = stream_readers::ParseActiVideoInfo(in.subspan(stream_readers::kActiHeaderBytes)))
      (void)stream_readers::ActiVideoSizeFromCode(v->resolutionCode);
  }
  const int kind = stream_readers::ActiMpeg4FrameKind(in);
  if (kind < -1 || kind > 4) __builtin_trap();
  (void)stream_readers::ActiH264FrameKind(in);
  return 0;
}
