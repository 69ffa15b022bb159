// Fuzz target of the reply head: the status of the first bytes and the bounded header end.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "stream_readers/reply_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  stream_readers::ClassifyReplyStart(in.first(std::min(size, stream_readers::kReplyStartBytes)));
  auto end = stream_readers::FindReplyHeaderEnd(in);
  if (end.state == stream_readers::HeaderEnd::State::kFound &&
      (end.end > size || end.end > stream_readers::kReplyStartBytes + stream_readers::kReplyHeaderLimit))
    std::abort();
  return 0;
}
