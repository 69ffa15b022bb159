// Fuzz target: text through the 2012 build's key=value parser. The input's first two bytes are the
// sizes of the key and value fields (each field exactly that large on the heap, so that a write
// past it is caught); the rest is the text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "framework_b/profile_parser_2012.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  const int keySize = data[0] % 64, valueSize = data[1] % 64;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  auto key = std::make_unique<char[]>(static_cast<size_t>(keySize) + (keySize == 0));
  auto value = std::make_unique<char[]>(static_cast<size_t>(valueSize) + (valueSize == 0));
  fwb::CProfileParser2012 parser;
  parser.SplitKeyValue(text.c_str(), key.get(), keySize, value.get(), valueSize);
  parser.SetSeparators(':', '|');
  parser.SplitKeyValue(text.c_str(), key.get(), keySize, value.get(), valueSize);
  if (valueSize > 0) parser.GetValue(text.c_str(), "Profile.1.Name", value.get(), valueSize);
  return 0;
}
