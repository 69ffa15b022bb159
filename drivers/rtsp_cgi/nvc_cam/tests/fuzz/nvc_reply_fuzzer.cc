// The readers of NVC search replies and resolution lists on any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nvc_params.h"

// The input's size also picks the flags: 6 bytes set both family30 and d1Always576, 3 bytes only
// the second.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto r = nvc::ReadSearchReply(text))
    if (r->port < 1 || r->port > 65535 || r->text.size() > 6 + 31) __builtin_trap();
  nvc::StreamRecord records[4] = {};
  nvc::ReadResolutionList(text, size % 2 == 0, size % 3 == 0, true, records);
  const int k = nvc::ChooseRecord(records, 1);
  if (k < -1 || k > 3) __builtin_trap();
  nvc::StreamUrl(4, "127.0.0.1", 554, records, 2);
  nvc::AudioRateField(text);
  return 0;
}
