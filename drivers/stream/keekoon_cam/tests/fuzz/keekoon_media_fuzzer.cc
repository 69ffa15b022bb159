// Fuzz target of keekoon_cam's input: the input is a run of units, each a 16-bit big-endian
// length and its bytes (cut at the end), fed to one assembler; the whole input is also taken as
// an identification page and as an audio packet.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "keekoon_copy.h"
#include "keekoon_media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  keekoon::ClassifyPage(200, std::string_view(reinterpret_cast<const char*>(data), size));
  if (auto audio = keekoon::AudioPayload(input); audio && audio->size() + 4 != size) std::abort();
  keekoon::CNalAssembler assembler(keekoon::ChooseCopyRoutine());
  size_t at = 0;
  while (at + 2 <= size) {
    const size_t length = std::min<size_t>((size_t{data[at]} << 8) | data[at + 1], size - at - 2);
    const auto out = assembler.Feed(input.subspan(at + 2, length));
    if (assembler.HeaderLength() > keekoon::CNalAssembler::kHeaderStoreBytes) std::abort();
    if (out.frame.size() > keekoon::CNalAssembler::kMaxFrameBytes) std::abort();
    if (out.kind == keekoon::CNalAssembler::Outcome::kKeyFrame &&
        out.frame.size() != assembler.HeaderLength() + length)
      std::abort();
    if (assembler.Width() < 1 || assembler.Height() < 1) std::abort();
    at += 2 + length;
  }
  return 0;
}
