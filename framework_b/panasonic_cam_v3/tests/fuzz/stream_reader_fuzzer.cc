// The camera's stream reader on arbitrary bytes, fed in pieces whose sizes come from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "panasonic_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 64;
  // The top bit of the first byte (which the step ignores) asks for the carried-over kind.
  panasonic::CStreamReader reader(1 << 16, (data[0] & 0x80) != 0);
  bool ended = false;
  bool carried = false;  // a part of a known kind came, so no later part is kOther
  for (size_t at = 1; at < size && !ended; at += step) {
    const size_t n = at + step <= size ? step : size - at;
    reader.Feed({data + at, n});
    for (;;) {
      panasonic::CStreamReader::Part part;
      const auto status = reader.Next(&part);
      if (status == panasonic::CStreamReader::Status::kPart) {
        // A part is handed out whole and never above the cap.
        if (part.body.size() > (1u << 16)) std::abort();
        if ((data[0] & 0x80) && part.kind == panasonic::CStreamReader::Kind::kOther && carried) std::abort();
        carried = carried || part.kind != panasonic::CStreamReader::Kind::kOther;
        continue;
      }
      ended = status != panasonic::CStreamReader::Status::kNeedMore;
      break;
    }
  }
  const auto final = reader.Finish();
  if (final == panasonic::CStreamReader::Status::kNeedMore || final == panasonic::CStreamReader::Status::kPart)
    std::abort();
  return 0;
}
