// SYSTEM_INFO and encoder replies, settings texts and reply values through fine_cam_v4's readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fine_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fine::CountVideoChannels(text);
  for (const char* key : {"ENCODER_CURRENT", "VIDEO_FPS_CURRENT", "VIDEO_BITRATE_CAP"}) {
    const std::string v = fine::ReplyValue(text, key).value_or(text);
    for (int i : {0, 1, 3}) fine::ParseBitrateText(fine::ListItem(v, i));
    std::string s = v;
    fine::StripQuotes(&s);
  }
  fine::FormatBitrateText(fine::ParseBitrateText(text));
  fine::CFineStreamProfile p;
  p.compressionFormat = text;
  p.BuildSettingsText(0x7f);
  p.BuildCapabilityText(text.c_str(), 0x7f);
  char out[64];
  constexpr auto kCut = generic::ReplyCut::kSecondVersion;
  generic::CutReplyValue(kCut, text.c_str(), "Input", "=", nullptr, out, sizeof out);
  generic::CutReplyValue(kCut, text.c_str(), "name", "=", "\"", out, sizeof out);
  generic::CutReplyValue(kCut, text.c_str(), "=", nullptr, ";", out, sizeof out);
  return 0;
}
