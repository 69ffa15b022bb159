// Fuzz target of the server-push reader. The first byte picks the read size; the parts must not
// depend on it, every body must be as long as announced, and the reader never holds more than
// it was fed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/multipart_reader.h"

namespace {

struct Result {
  std::vector<std::string> bodies;
  netdev::MultipartError error;
};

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
      if (part.body.size() != part.length) std::abort();
      consumed += part.body.size();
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
