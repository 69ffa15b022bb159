// Fuzz target of the iCanTek description and settings page parsers.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "icantek_pages.h"

// Feeds the same bytes to both parsers and aborts if ParseSettings delivers a size or rate that is
// not positive.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);
  if (auto code = icantek::ParseProductCode(page)) icantek::ModelOfProductCode(*code);
  auto v = icantek::ParseSettings(page);
  if (v.size && (v.size->first <= 0 || v.size->second <= 0)) std::abort();
  // Written as a negation so NaN aborts too.
  if (v.frameRate && !(*v.frameRate > 0)) std::abort();
  return 0;
}
