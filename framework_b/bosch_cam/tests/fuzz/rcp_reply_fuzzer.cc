// Fuzz target: a camera's RCP reply through the value cut of both tags and the decimal reading.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bosch_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string reply(reinterpret_cast<const char*>(data), size);
  for (const char* tag : {bosch::rcp::kTagDec, bosch::rcp::kTagStr}) {
    std::string value;
    if (bosch::rcp::ParseReply(reply, tag, &value)) (void)bosch::rcp::DecimalValue(value);
  }
  return 0;
}
