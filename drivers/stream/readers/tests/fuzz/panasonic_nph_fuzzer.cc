// Fuzz target of the nph MJPEG reader, fed in pieces whose size the first byte picks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "stream_readers/panasonic_nph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 97;
  stream_readers::CNphReader reader;
  using Status = stream_readers::CNphReader::Status;
  Status s = Status::kNeedMore;
  for (size_t at = 1; at < size && s == Status::kNeedMore; at += step) {
    reader.Feed({data + at, std::min(step, size - at)});
    for (;;) {
      std::span<const uint8_t> picture;
      s = reader.Next(&picture);
      if (s != Status::kPicture) break;
      // A picture starts at a JPEG marker byte, ends with EOI and never passes the limit.
      if (picture.size() < 3 || picture[0] != 0xFF || picture[picture.size() - 2] != 0xFF ||
          picture.back() != 0xD9 || picture.size() > stream_readers::kNphPictureLimit + 2)
        std::abort();
    }
    if (reader.Buffered() > stream_readers::kNphPictureLimit + step + 4096) std::abort();
  }
  const Status final = reader.Finish();
  if (final != Status::kFailed && final != Status::kUnauthorized) std::abort();
  return 0;
}
