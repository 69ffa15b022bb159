// Fuzz target of lilin_cam_v2's readers: any I/O page and any UPnP model text give a count, states
// and a model cut without reading past the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lilin_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int count = lilin::CountInputs(text);
  for (int i = -1; i <= count + 1; ++i) lilin::InputState(text, i);
  // The first line is the model, the rest the number.
  const size_t cut = text.find('\n');
  lilin::CutModelAtNumber(std::string(text.substr(0, cut)),
                          cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1));
  return 0;
}
