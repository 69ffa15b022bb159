// Fuzz target of the Arecont texts a camera or a host gives: the search reply, the model token
// with a register value, and a host's model text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "arecont_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  arecont::IsSearchReply({data, size});
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int reg = size ? data[0] : 0;
  if (arecont::ModelText(text, reg).rfind("Arecont Vision - AV", 0) != 0) std::abort();
  const auto choice = arecont::ChoiceFromModel(text);
  if (choice.codec != CODEC_H264 && choice.codec != CODEC_MJPEG) std::abort();
  return 0;
}
