// The readers of COMPRO replies and the H.264 frame kind on any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "compro_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  compro::ModelOfStartPage(text);
  const int port = compro::RtspPortOfStartPage(text);
  // Whatever the page holds, even nothing, the reader must give a usable port; the trap turns a
  // breach into a crash the fuzzer reports.
  if (port < 1 || port > 65535) __builtin_trap();
  compro::ReadVideoList(text);
  // Callers may count on a kind no higher than 1.
  if (compro::H264FrameKind(text.data(), static_cast<long>(size)) > 1) __builtin_trap();
  int inputs[compro::kMaxDioPorts] = {}, outputs[compro::kMaxDioPorts] = {};
  compro::ReadIoStates(text, 100, 100, inputs, outputs);
  compro::DioCountsOfModel(text);
  return 0;
}
