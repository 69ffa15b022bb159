// Fuzz target of messoa's stream reading: parts found by the buffered part reader, then
// classified. The first byte picks the codec and camera family; the parts and their classes
// must not depend on how the source cuts the stream, and the reader never consumes more than it
// was given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messoa_frames.h"
#include "part_reader.h"

namespace {

struct Outcome {
  std::vector<std::string> bodies;
  std::vector<int> classes;  // kind, sized, width, height, rate per part; -1 for a dropped part
  long long consumed = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome ReadAll(const uint8_t* data, size_t size, size_t piece, CODEC_TYPE codec, messoa::FrameFamily family) {
  size_t pos = 0;
  messoa::PartReader reader([&](char* buf, size_t n, const platform::Deadline&) -> platform::RecvResult {
    const size_t take = std::min({n, piece, size - pos});
    if (take == 0) return {platform::RecvStatus::kClosed, 0};
    std::memcpy(buf, data + pos, take);
    pos += take;
    return {platform::RecvStatus::kData, take};
  });
  Outcome out;
  std::vector<char> body;
  std::string value;
  while (reader.Seek("\r\n--myboundary\r\n", {}, 256, 0, 0) &&
         reader.Seek("Content-Length:", "Content-length:", 256, 0, 0) && reader.ReadValue(&value, "\r\n", 16, 0)) {
    const int length = std::atoi(value.c_str());
    if (length <= 0 || length > (1 << 16)) continue;
    if (!reader.Seek("\r\n\r\n", {}, 256, 0, 0, true)) break;
    body.resize(static_cast<size_t>(length));
    if (!reader.ReadExact(body.data(), length, 0)) break;
    out.bodies.emplace_back(body.begin(), body.end());
    auto c = messoa::ClassifyFrame(codec, family, {reinterpret_cast<const uint8_t*>(body.data()), body.size()});
    if (!c) {
      out.classes.push_back(-1);
      continue;
    }
    for (int v : {static_cast<int>(c->kind), c->sized ? 1 : 0, c->width, c->height, c->frameRate}) out.classes.push_back(v);
  }
  out.consumed = reader.Consumed();
  if (out.consumed < 0 || static_cast<size_t>(out.consumed) > size) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr CODEC_TYPE kCodecs[] = {CODEC_MJPEG, CODEC_H264, CODEC_MPEG4};
  const CODEC_TYPE codec = kCodecs[data[0] % 3];
  const messoa::FrameFamily family{(data[0] & 0x10) != 0, (data[0] & 0x20) != 0};
  const Outcome whole = ReadAll(data + 1, size - 1, 1 << 20, codec, family);
  const Outcome bytes = ReadAll(data + 1, size - 1, 1 + (data[0] >> 6), codec, family);
  if (!(whole == bytes)) std::abort();
  return 0;
}
