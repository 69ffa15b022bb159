// Fuzz target of every reader of an Appro web reply over one input: the start page marks, the
// "OK name=value" answers and the image settings page.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "appro_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  (void)appro::PageMarksH264(reply);
  (void)appro::PageIsApproDevice(reply);
  for (const char* name : {"getformat", "getmaxchannel", "contrast"}) {
    bool unreadable = false;
    if (appro::ParseVbValue(reply, name, &unreadable) && unreadable) std::abort();
  }
  (void)appro::ParseImageSettings(reply);
  return 0;
}
