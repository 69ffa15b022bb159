// Fuzz target of the stream_get.htm parser: any reply gives profiles, a tree and its search
// without reading past the reply.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shany_profiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const auto profiles = shany::ParseStreamGet(reply, {0x3f, 0x3f});
  const shany::CStreamModeTree tree = shany::BuildStreamModeTree(reply);
  std::vector<const shany::CShanyStreamProfile*> all;
  for (const auto& p : profiles) all.push_back(&p);
  for (int index = 0; index < 3 && !profiles.empty(); ++index)
    shany::BuildProfileChange(tree, all, index, profiles[0], reply);
  return 0;
}
