// Fuzz target over the CGI reply rules: tag and line values for the keys the open path reads, the
// status text and flag, and a query built from the input's pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "cgi_command_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static constexpr std::string_view kKeys[] = {"Version", "Audio", ">Mode", "CameraName", "Check", "="};
  for (std::string_view key : kKeys) {
    char dst[10];
    std::memset(dst, 'x', sizeof dst);
    const int t = ParseTagValue(text, key, dst, sizeof dst);
    if ((t != 1 && t != -18) || strnlen(dst, sizeof dst) == sizeof dst) std::abort();
    std::memset(dst, 'x', sizeof dst);
    const int l = ParseLineValue(text, key, dst, sizeof dst);
    if (l != 0 && l != -18) std::abort();
    if (l == 0 && strnlen(dst, sizeof dst) == sizeof dst) std::abort();
  }
  char status[82];
  (void)StatusTextOf(text, status);
  (void)StatusFlagOf(text);
  const size_t half = size / 2;
  const std::pair<std::string_view, std::string_view> pairs[] = {{"A=", text.substr(0, half)},
                                                                 {"B=", text.substr(half)}};
  if (auto q = BuildQuery(pairs)) {
    if (q->find_first_of("\r\n") != std::string::npos) std::abort();
  } else if (text.find_first_of("\r\n") == std::string_view::npos) {
    std::abort();
  }
  return 0;
}
