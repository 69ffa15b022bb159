// Fuzz target of the cut of a UPnP device's texts to the search records' fields: the first byte
// is the field's size, the rest the device's text. The cut fits the field, is where the text
// starts, and never ends inside a UTF-8 sequence the text continues.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../../src/upnp_field.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t field = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string cut = devbase::CutToField(text, field);
  if (field == 0 ? !cut.empty() : cut.size() + 1 > field) std::abort();
  if (text.compare(0, cut.size(), cut) != 0) std::abort();
  if (cut.size() < text.size() && (static_cast<unsigned char>(text[cut.size()]) & 0xC0) == 0x80 && !cut.empty())
    std::abort();
  return 0;
}
