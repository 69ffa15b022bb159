// The readers of PiXORD replies on any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pixord_pages.h"

// Runs each reader on the same bytes and traps when a promised limit is broken. The stream number
// is size % 5, so 0, which reads no stream keys, is covered as well.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto m = pixord::ReadProdModel(text))
    if (m->size() > 31) __builtin_trap();
  if (auto v = pixord::ReadVarHtm(text); v.model && v.model->empty()) __builtin_trap();
  pixord::StreamOfModel(text);
  pixord::ReadMultimedia(text);
  const pixord::SmStreamSettings s = pixord::ReadSmList(text, static_cast<int>(size % 5), 1, 1, CODEC_H264);
  for (const std::string& path : s.sessionPaths)
    if (path.size() > 63) __builtin_trap();
  pixord::ReadImageValues(text);
  const pixord::DioList d = pixord::ReadDioCounts(text);
  // Zeroed first, so after ReadDioStates each entry must be 0 or 1. A missing count is taken as 1
  // to reach the state keys anyway.
  int inputs[pixord::kMaxDioPorts] = {}, outputs[pixord::kMaxDioPorts] = {};
  pixord::ReadDioStates(text, d.inputCount.value_or(1), d.outputCount.value_or(1), inputs, outputs);
  for (int v : inputs)
    if (v < 0 || v > 1) __builtin_trap();
  return 0;
}
