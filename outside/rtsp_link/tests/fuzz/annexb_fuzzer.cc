// Fuzz target: the byte-stream splitter; every unit lies inside the input and is not empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "annexb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (auto unit : rtsp_link::SplitAnnexB({data, size})) {
    if (unit.empty() || unit.data() < data || unit.data() + unit.size() > data + size) std::abort();
  }
  return 0;
}
