// The Apexx control reply, start page and discovery answer parsers over any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "apexx_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)apexx::ParseControlReply(text);
  (void)apexx::ModelOfPage(text);
  if (auto a = apexx::ParseDiscoveryAnswer(text))
    if (a->address.size() > 63 || a->port < 1 || a->port > 65535) __builtin_trap();
  return 0;
}
