// Fuzz target of the server-push reader. The first byte picks the read size; the parts must not
// depend on it, each part is what the reader promises, and the reader never holds more than it
// was fed and has not consumed. A body is as long as announced, but for a JPEG part's: a whole
// picture (common/stream_probes.h SoundJpegPicture) that only the line end or zero padding after
// its end marker follows within the announced length.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/multipart_reader.h"
#include "common/stream_probes.h"

namespace {

struct Result {
  std::vector<std::string> bodies;
  netdev::MultipartError error;
};

void CheckPart(const netdev::MultipartPart& part) {
  if (part.body.size() > part.length) std::abort();
  if (!part.TypeIs("image/jpeg") || part.body.empty()) {
    if (part.body.size() != part.length) std::abort();
    return;
  }
  // The announced bytes are the reader's until the next call, the picture at their start.
  const std::span<const uint8_t> announced(part.body.data(), static_cast<size_t>(part.length));
  const auto picture = netdev::SoundJpegPicture(announced);
  if (!picture || picture->size() != part.body.size()) std::abort();
}

Result ReadAll(const uint8_t* data, size_t size, size_t step, bool boundaryEveryPart) {
  netdev::MultipartOptions options;
  options.boundaryEveryPart = boundaryEveryPart;
  options.maxPartLength = 1 << 20;
  netdev::CMultipartReader reader(options);
  Result r;
  size_t fed = 0, consumed = 0;
  for (;;) {
    netdev::MultipartPart part;
    auto s = reader.Next(&part);
    if (s == netdev::CMultipartReader::Status::kPart) {
      CheckPart(part);
      consumed += static_cast<size_t>(part.length);
      r.bodies.emplace_back(part.body.begin(), part.body.end());
      continue;
    }
    if (s == netdev::CMultipartReader::Status::kError || fed == size) break;
    size_t n = std::min(step, size - fed);
    reader.Feed(std::span<const uint8_t>(data + fed, n));
    fed += n;
    if (reader.Buffered() > fed - consumed) std::abort();
  }
  r.error = reader.Error();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 64;
  const bool every = data[0] & 0x80;
  Result whole = ReadAll(data + 1, size - 1, size, every);
  Result pieces = ReadAll(data + 1, size - 1, step, every);
  if (whole.bodies != pieces.bodies || whole.error != pieces.error) std::abort();
  return 0;
}
