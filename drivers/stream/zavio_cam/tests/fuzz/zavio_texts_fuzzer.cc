// Fuzz target of the ZAVIO camera's texts: the product reply, the stream settings, the push
// stream's status line, a part's Content-Type and the preset labels, each read from the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zavio_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const zavio::Identity id = zavio::IdentifyProductReply(text);
  if (id.refused && id.model) std::abort();
  if (id.model && (id.model->rfind("ZAVIO - ", 0) != 0 || id.model->size() > 8 + 63)) std::abort();
  zavio::ReadStreamSettings(text);
  const zavio::StatusLine line = zavio::ParseStreamStatus({data, size});
  if (line.consumed > size) std::abort();
  if (line.state == zavio::StatusLine::State::kFound && line.code != 0 && line.code != 200 && line.code != 401 &&
      line.code != 404)
    std::abort();
  zavio::PartKindOf(text);
  zavio::PresetNames names;
  zavio::ReadPresetNames(text, &names);
  for (const auto& n : names)
    if (n.size() > 31) std::abort();
  return 0;
}
