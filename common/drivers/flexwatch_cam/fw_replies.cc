/*
 * Turns the camera's text replies into numbers and looks them up in fixed tables. ReadKeyNumber
 * does the reading for the model, stream and image replies: it finds a key, parses what follows
 * and gives an empty result for what it cannot read, which its callers map to a default or pass
 * on. The functions keep no state between calls.
 */
#include "fw_replies.h"

#include <cctype>
#include <charconv>
#include <limits>

#include "common/reply_readers.h"

namespace flexwatch {

// Code 0 is ruled out, or it would match the 0 that fills the second code of a one-code row.
const FwModel& LookupFwModel(uint32_t code) {
  for (const FwModel& m : kFwModels)
    if (code != 0 && (m.codes[0] == code || m.codes[1] == code)) return m;
  return kFwUnknownModel;
}

std::optional<int> ReadKeyNumber(std::string_view text, std::string_view key, int base) {
  const auto after = netdev::ValueAfter(text, key);
  if (!after) return std::nullopt;
  const std::string_view rest = *after;
  size_t i = 0;
  while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
  bool negative = false;
  if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) negative = rest[i++] == '-';
  // from_chars does not take a 0x prefix itself. It is skipped only before a hex digit, so "0x1A"
  // gives 26 and "0xg" gives 0.
  if (base == 16 && rest.size() - i > 2 && rest[i] == '0' && (rest[i + 1] == 'x' || rest[i + 1] == 'X') &&
      std::isxdigit(static_cast<unsigned char>(rest[i + 2])))
    i += 2;
  long long value = 0;
  const char* first = rest.data() + i;
  const char* last = rest.data() + rest.size();
  auto [end, ec] = std::from_chars(first, last, value, base);
  if (ec != std::errc() || end == first) return std::nullopt;
  if (negative) value = -value;
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<uint32_t> ParseModelReply(std::string_view reply) {
  auto model = ReadKeyNumber(reply, "Model=", 16);
  if (!model) return std::nullopt;
  return static_cast<uint32_t>(*model);
}

int FwFrameRate(int code, bool fieldRate25) {
  struct Rate {
    int frames30, frames25;
  };
  static constexpr Rate kRates[] = {{30, 25}, {25, 21}, {20, 17}, {15, 13}, {8, 6}, {3, 3}, {1, 1}};
  // Code 3 gives 15, or 13 with fieldRate25; a code outside 0 to 6 gives 30 in both cases.
  if (code < 0 || code >= static_cast<int>(std::size(kRates))) return 30;
  return fieldRate25 ? kRates[code].frames25 : kRates[code].frames30;
}

FwStreamSettings ParseStreamSettings(std::string_view reply) {
  FwStreamSettings s{};
  // An empty result does not equal 2, so without the key the 30-frame column applies.
  bool fieldRate25 = ReadKeyNumber(reply, "VIDEO_FORMAT_CFG=", 10) == 2;
  if (auto code = ReadKeyNumber(reply, "FRAMERATE=", 16)) s.frameRate = FwFrameRate(*code, fieldRate25);
  s.camCount = ReadKeyNumber(reply, "CAMCOUNT=", 10).value_or(1);
  if (s.camCount < 1) s.camCount = 1;
  return s;
}

namespace {
// Camera names by property number, and the keys of the image-settings reply in the same order.
constexpr const char* kImageNames[] = {"Hue", "Contrast", "Saturation", "Brightness"};
constexpr std::string_view kImageKeys[] = {"HUE=", "CONTRAST=", "SATURATION=", "BRIGHTNESS="};
}  // namespace

std::array<std::optional<int>, 4> ParseImageSettings(std::string_view reply) {
  std::array<std::optional<int>, 4> values;
  for (size_t i = 0; i < values.size(); ++i) values[i] = ReadKeyNumber(reply, kImageKeys[i], 10);
  return values;
}

const char* FwImagePropertyName(long property) {
  if (property < 0 || property >= static_cast<long>(std::size(kImageNames))) return nullptr;
  return kImageNames[property];
}

std::string SearchLabel(std::string_view friendlyName) {
  // "Lobby (2)" gives "FlexWATCH - Lobby ", with the blank before the bracket kept.
  std::string_view name = friendlyName.substr(0, friendlyName.find('('));
  return "FlexWATCH - " + std::string(name.substr(0, 31));
}

}  // namespace flexwatch
