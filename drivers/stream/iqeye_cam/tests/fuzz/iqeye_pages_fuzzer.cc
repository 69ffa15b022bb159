// Fuzz target of the IQeye title reader.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "iqeye_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto word = iqeye::TitleModelOf(std::string_view(reinterpret_cast<const char*>(data), size));
  if (word && word->size() > 55) std::abort();
  return 0;
}
