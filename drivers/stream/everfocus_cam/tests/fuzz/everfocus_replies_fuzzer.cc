// Fuzz target of the EverFocus reply parsers.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "everfocus_xml.h"

// Runs each input through the parsers as a view without a terminating zero, and aborts if an id
// exceeds 63 characters or a model name exceeds 31.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  auto s = everfocus::ParseSessionId(reply);
  if (s.id.size() > 63) std::abort();
  if (auto m = everfocus::ParseModelName(reply); m && m->size() > 31) std::abort();
  everfocus::ParseStreamTable(reply);
  everfocus::ParseImageValues(reply);
  if (size >= 3) everfocus::FormatPtzBytes(data[0], data[1], data[2]);
  return 0;
}
