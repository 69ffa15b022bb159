// Fuzz target over dorn_cam's reply readers: multimedia, image, GPIO, model and supported-model
// texts, with the invariants each promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dorn_replies.h"

// Each broken invariant ends in abort, which the fuzzer reports as a crash together with the
// input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const dorn::MultimediaReply m = dorn::ParseMultimedia(text);
  if (m.width.has_value() != m.height.has_value()) std::abort();
  if (m.width && (*m.width < 1 || *m.width > 16384 || *m.height < 1 || *m.height > 16384)) std::abort();
  // The interval must stay positive for whatever rate the text produced.
  if (dorn::FrameIntervalOf(m.fps.value_or(0)) <= 0) std::abort();
  (void)dorn::ParseAdjust(text);
  // Asks for 100 outputs to reach the cap: 16 entries are due even when the text names none.
  if (dorn::ParseGpio(text, 100).outputs.size() != 16) std::abort();
  int code = -1;
  const size_t half = size / 2;
  // The input is split in two so that the mode and type replies vary independently.
  const auto id = dorn::IdentifyModel(
      text.substr(0, half), text.substr(half), [](int) { return std::string("Unknown model"); }, &code);
  if (code < -1 || code > 255) std::abort();
  if (id && id->brand != "DORN" && id->brand != "Asoni") std::abort();
  if (id && id->label.size() > 6 && id->label != "Unknown model") std::abort();
  (void)dorn::SupportedModelText(text);
  return 0;
}
