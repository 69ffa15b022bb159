// Fuzz target of the reply filter and its chunked decoder. The first byte picks the read size; the
// bytes handed on must not depend on it, never outrun what was fed, and an ended or failed body
// hands on nothing more.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/http_body.h"

namespace {

struct Result {
  std::string out;
  bool chunked, ended, failed;
};

Result Filter(const uint8_t* data, size_t size, size_t step) {
  netdev::CReplyBody body;
  Result r{};
  std::vector<uint8_t> piece;
  for (size_t at = 0; at < size;) {
    const size_t n = std::min(step, size - at);
    piece.assign(data + at, data + at + n);
    const bool over = body.Ended() || body.Failed();
    const size_t got = body.Feed({piece.data(), piece.size()}, piece.data());
    if (got > n || (over && got != 0)) std::abort();
    r.out.append(reinterpret_cast<const char*>(piece.data()), got);
    at += n;
  }
  r.chunked = body.Chunked();
  r.ended = body.Ended();
  r.failed = body.Failed();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 64;
  const Result whole = Filter(data + 1, size - 1, size);
  const Result pieces = Filter(data + 1, size - 1, step);
  if (whole.out != pieces.out || whole.chunked != pieces.chunked || whole.ended != pieces.ended ||
      whole.failed != pieces.failed)
    std::abort();
  if (whole.out.size() > size - 1) std::abort();
  return 0;
}
