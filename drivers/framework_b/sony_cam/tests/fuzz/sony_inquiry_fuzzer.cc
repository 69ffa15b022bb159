// The inquiry reply of a camera, read for each image number the driver asks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sony_inquiry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  for (int n : {1, 2, 3}) {
    const sony::StreamInfo info = sony::ReadInquiry(reply, n);
    if (info.size && (info.size->width < 1 || info.size->width > sony::kMaxSide)) __builtin_trap();
    if (info.frameRate && (*info.frameRate < 1 || *info.frameRate > sony::kMaxFrameRate)) __builtin_trap();
  }
  if (sony::InquiryValue(reply, "ImageCodec1").size() > 1023) __builtin_trap();
  sony::ImageNumber(reply);
  return 0;
}
