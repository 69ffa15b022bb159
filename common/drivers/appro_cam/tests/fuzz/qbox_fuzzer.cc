// Fuzz target of the qbox assembler and the search reply parser. The input is split at its first
// byte into two parts fed in order, so a kept configuration meets a later part; a frame can never
// be longer than what the parts and the kept configuration hold.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "appro_search.h"
#include "qbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t cut = std::min<size_t>(data[0], size - 1);
  std::span<const uint8_t> parts[2] = {{data + 1, cut}, {data + 1 + cut, size - 1 - cut}};
  appro::CQboxAssembler assembler;
  std::vector<uint8_t> frame;
  for (auto part : parts) {
    size_t kept = assembler.Config().size();
    bool key = false;
    auto r = assembler.Assemble(part, &frame, &key);
    if (r == appro::CQboxAssembler::Result::kVideo || r == appro::CQboxAssembler::Result::kAudio) {
      if (frame.empty() || frame.size() > part.size() + kept) std::abort();
    }
    if (assembler.Config().size() > appro::kMaxKeptConfig) std::abort();
  }
  appro::ParseSearchReply(std::span<const uint8_t>(data, size), {data[0], 0, 0, 1});
  return 0;
}
