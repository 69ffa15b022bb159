// Fuzz target of the vb.htm profile reader: any reply gives both profiles and their options, and
// any settings text a setting request, without reading past the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "asoni_profiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const generic::CProfileParser parser;
  for (int i = 0; i < 2; ++i) {
    generic::CStreamProfile p;
    asoni::ParseProfileSettings(parser, text.c_str(), i, 0x7f, &p);
    asoni::ParseProfileOptions(parser, text.c_str(), i, 0x7f, &p);
    asoni::BuildSettingRequest(parser, p, text.c_str(), i);
  }
  return 0;
}
