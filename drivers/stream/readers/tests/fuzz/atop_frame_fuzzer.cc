// Fuzz target of the Atop header, picture start and picture size.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "stream_readers/atop_frame.h"
#include "stream_readers/byte_marker.h"

// Follows a stream's path over arbitrary bytes: find the sync, parse the header after it, then
// check the frame behind the header. It aborts on a misplaced sync or a size that is not positive.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  auto sync = stream_readers::FindMarker(in, stream_readers::kAtopSync);
  if (sync && (*sync + 2 > size || data[*sync] != 0x55 || data[*sync + 1] != 0xAA)) std::abort();
  // Without a sync the whole input is parsed, so the header code is still reached.
  const auto rest = sync ? in.subspan(*sync + 2) : in;
  stream_readers::ParseAtopHeader(rest);
  if (rest.size() > stream_readers::kAtopHeaderBytes) {
    const auto frame = rest.subspan(stream_readers::kAtopHeaderBytes);
    stream_readers::HasH263PictureStart(frame);
    if (auto s = stream_readers::AtopPictureSize(frame); s && (s->width <= 0 || s->height <= 0)) std::abort();
  }
  return 0;
}
