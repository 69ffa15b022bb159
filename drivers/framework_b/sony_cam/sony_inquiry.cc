// The inquiry reply's values and the tables that map them.
#include "sony_inquiry.h"

#include <strings.h>

#include <charconv>

#include "common/reply_readers.h"
namespace sony {

std::string InquiryValue(std::string_view reply, std::string_view key) {
  // Without this an empty key would be searched for as an item name; it counts as absent instead.
  if (key.empty()) return {};
  // An item of the "a=1&b=2" list or a line of its own; the key of a longer item name is not it.
  const auto value = netdev::ValueAfter(reply, key, {.itemStarts = "&\r\n", .separator = "=", .searchOn = true});
  if (!value) return {};
  return std::string(netdev::CutAtAny(*value, "&\r\n").substr(0, 1023));
}

int TrailingNumber(std::string_view name) {
  // Walks back over ASCII digits only: "S12" stops at start 1 and leaves "12", while "Main" leaves
  // an empty text.
  size_t start = name.size();
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  int n = 0;
  const auto digits = name.substr(start);
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // from_chars fails both on an empty text and on a number too large for an int, so either gives
  // 0.
  return ec == std::errc() ? n : 0;
}

namespace {

bool Equal(std::string_view a, std::string_view b) {
  // The sizes are compared first because a string_view need not end in a null, and so that "h2645"
  // does not pass for "h264".
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A whole decimal number of 1 to max.
std::optional<int> Number(std::string_view text, int max) {
  int v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The ptr check refuses trailing text such as "480x", which from_chars alone accepts up to the
  // 'x'. A minus sign is parsed, so "-5" fails on v < 1.
  if (ec != std::errc() || ptr != text.data() + text.size() || v < 1 || v > max) return std::nullopt;
  return v;
}

}  // namespace

CODEC_TYPE CodecOfText(std::string_view value) {
  if (Equal(value, "h264")) return CODEC_H264;
  if (Equal(value, "mpeg4")) return CODEC_MPEG4;
  // "off" lands here too, so the codec alone cannot tell a stream that is turned off from a JPEG
  // one.
  return CODEC_MJPEG;
}

CODEC_TYPE CodecOfKind(uint32_t kind) {
  switch (kind) {
    case 2: return CODEC_MPEG4;
    case 3: return CODEC_H264;
    default: return CODEC_MJPEG;
  }
}

std::optional<Size> ParseImageSize(std::string_view value) {
  const size_t comma = value.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto w = Number(value.substr(0, comma), kMaxSide);
  // Everything after the first comma must be the height: "640,480,1" leaves "480,1", which Number
  // refuses.
  const auto h = Number(value.substr(comma + 1), kMaxSide);
  if (!w || !h) return std::nullopt;
  return Size{*w, *h};
}

std::optional<int> ParseFrameRate(std::string_view value) { return Number(value, kMaxFrameRate); }

AudioFormat AudioFormatOf(std::string_view value) {
  struct Row {
    const char* name;
    AudioFormat format;
  };
  // In the G.711 and G.726 rows the byte rate is samples times bits / 8, as 8000 * 5 / 8 = 5000;
  // the AAC rows do not follow this. The first row must stay first, as it is the fallback below.
  static constexpr Row kRows[] = {
      {"g711_64", {CODEC_AUDIO_G711U_ALT, 8000, 8, 8000}}, {"g726_40", {CODEC_AUDIO_G726, 8000, 5, 5000}},
      {"g726_32", {CODEC_AUDIO_G726, 8000, 4, 4000}},      {"g726_24", {CODEC_AUDIO_G726, 8000, 3, 3000}},
      {"g726_16", {CODEC_AUDIO_G726, 8000, 2, 2000}},      {"aac16_64", {CODEC_AUDIO_AAC, 16000, 8, 8000}},
      {"aac48_128", {CODEC_AUDIO_AAC, 48000, 8, 16000}},
  };
  for (const Row& r : kRows)
    if (Equal(value, r.name)) return r.format;
  return kRows[0].format;
}

StreamInfo ReadInquiry(std::string_view reply, int n) {
  const std::string suffix = std::to_string(n);
  StreamInfo info;
  info.codec = CodecOfText(InquiryValue(reply, "ImageCodec" + suffix));
  info.size = ParseImageSize(InquiryValue(reply, "ImageSize" + suffix));
  info.frameRate = ParseFrameRate(InquiryValue(reply, "FrameRate" + suffix));
  // The audio key takes no image number: all images share one audio format.
  info.audio = AudioFormatOf(InquiryValue(reply, "AudInCodec"));
  return info;
}

}  // namespace sony
