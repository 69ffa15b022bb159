// Fuzz target of Etrovision's state words: a pushed event block (two inputs, one output) and the
// io.cgi keys of a reply.
#include <cstdint>
#include <string_view>

#include "etrovision_io/etrovision_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  etrovision::ApplyNotifyBlock(text, 2, 1, [](const char*, int index, int value) {
    if (index < 0 || index > 1 || (value != 0 && value != 1)) __builtin_trap();
  });
  for (const char* key : {"in1", "in2", "out1"}) {
    int state = -1;
    etrovision::FindKeyValue(text, key, &state);
    if (state != 0 && state != 1) __builtin_trap();
  }
  return 0;
}
