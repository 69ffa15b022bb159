// pseudo_cam's readings of a sub-driver's model texts: the input's first line is a model or profile
// entry as a sub-driver reports it, the second a model_name.match list.
#include <cstddef>
#include <cstdint>
#include <string>

#include "brand_alias_device.h"
#include "inc_readers/inc_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string entry = input.substr(0, newline);
  const std::string match = newline == std::string::npos ? std::string() : input.substr(newline + 1);
  const std::string_view bare = inc_readers::BareModel(entry);
  const std::string_view key = inc_readers::BareModelKey(entry);
  // The key is the start of the bare model, which is the end of the entry.
  if (bare.size() > entry.size() || key.size() > bare.size() || bare.substr(0, key.size()) != key) __builtin_trap();
  if (entry.compare(entry.size() - bare.size(), bare.size(), bare) != 0) __builtin_trap();
  const int nameSize = pseudo::ProfileNameSize(entry);
  const std::string name = pseudo::ProfileName(entry);
  if (nameSize < 1 || static_cast<size_t>(nameSize) > entry.size() + 1) __builtin_trap();
  // The size counts the name and one; a "(" without its ")" names the rest of the entry.
  if (entry.find('(') != std::string::npos && name.size() + 1 != static_cast<size_t>(nameSize)) __builtin_trap();
  // An empty list, or one with an empty last item, accepts every model.
  const bool accepted = pseudo::IsModelNameAccepted(match, std::string(bare));
  if ((match.empty() || match.back() == ',') && !accepted) __builtin_trap();
  pseudo::IsBareLibraryName(entry);
  return 0;
}
