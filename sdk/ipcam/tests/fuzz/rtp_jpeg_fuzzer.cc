// Fuzz target over the RTP/JPEG header rebuild: any payload, with ample and with scant room; the
// header never runs past the room and the headers never past the payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rtp_jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (unsigned room : {kRtpJpegHeaderRoom, 560u, 8u}) {
    std::vector<uint8_t> out(room);
    unsigned length = room, header = 0;
    if (ParseRtpJpegHeader(data, size, out.data(), &length, &header)) {
      if (length > room || header > size) std::abort();
      if (length && (out[0] != 0xFF || out[1] != 0xD8)) std::abort();
    }
  }
  return 0;
}
