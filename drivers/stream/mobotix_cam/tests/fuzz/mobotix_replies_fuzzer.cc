// Fuzz target of the MOBOTIX readers: the configuration word, the settings, the part head and the
// audio cut over the same bytes; what they give stays inside the input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mobotix_replies.h"
#include "stream_readers/mobotix_part.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (const auto word = mobotix::ConfigWordOf(bytes)) {
    if (word->size() > 127 || mobotix::ModelTextOf(*word).size() > 63) std::abort();
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  mobotix::SettingOf(text, "brightness");
  mobotix::SizeSettingOf(text);
  const auto head = stream_readers::ParseMobotixPartHead(bytes);
  if (head.state == stream_readers::MobotixPartHead::State::kDone && head.end > size) std::abort();
  for (bool on : {false, true}) {
    const auto cut = stream_readers::CutMobotixPicture(bytes, on);
    if (cut.pictureLength > size || (cut.audioLength && cut.audioOffset + cut.audioLength != size))
      std::abort();
  }
  return 0;
}
