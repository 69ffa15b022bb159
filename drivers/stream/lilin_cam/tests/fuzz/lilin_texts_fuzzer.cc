// Fuzz target of the LILIN camera's replies: "/server", "/getstreaming", "/http.asp", "/getaudio"
// and the inputs of "/io", each read from the same bytes.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lilin_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const lilin_cam::Identity id = lilin_cam::IdentifyServerReply(text);
  if (id.refused && id.model) std::abort();
  if (id.model && id.model->rfind("LILIN - ", 0) != 0) std::abort();
  const lilin_cam::StreamSettings s = lilin_cam::ReadStreamSettings(text);
  const lilin_cam::Picture p = lilin_cam::ChoosePicture(size % 2, s.inputResolution, s.videoStd.value_or(1) == 0);
  if (p.width != 720 && p.width != 352) std::abort();
  if (const auto port = lilin_cam::SpookPort(text); port && (*port < 1 || *port > 65535)) std::abort();
  const lilin_cam::AudioSettings a = lilin_cam::ReadAudioSettings(text);
  if (const int rate = lilin_cam::SampleRate(a.rateCode); rate < 0 || rate > 48000) std::abort();
  std::array<int, 6> states{};
  lilin_cam::ReadInputStates(text, states);
  return 0;
}
