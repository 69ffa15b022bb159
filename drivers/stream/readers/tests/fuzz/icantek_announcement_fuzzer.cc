// Fuzz target of the iCanTek announcement and header text: what is taken never passes the input,
// and the flags of a header always give a codec or an error.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "stream_readers/icantek_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto a = stream_readers::ParseIcantekAnnouncement(std::span<const uint8_t>(data, size));
  if (a.state == stream_readers::IcantekAnnouncement::State::kDone) {
    if (a.consumed > size || a.header.size() + 2 > stream_readers::kMediaInfoLineLimit) std::abort();
    auto k = stream_readers::ClassifyIcantekHeader(a.header);
    if (!k.error && k.codec == CODEC_UNKNOWN) std::abort();
  }
  stream_readers::HexTextToInt(std::string_view(reinterpret_cast<const char*>(data), size), 2);
  return 0;
}
