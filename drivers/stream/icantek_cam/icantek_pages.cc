/*
 * Turns the camera's reply text into typed values, with no state kept between calls. A product
 * code goes through ParseProductCode and then ModelOfProductCode, which looks it up in a fixed
 * table. Settings go through ParseSettings, which finds each key with CvalAfter and converts the
 * text with the strict integer readers or strtod. A value that is absent or malformed becomes an
 * empty optional, so one bad setting does not spoil the others.
 */
#include "icantek_pages.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/reply_readers.h"

namespace icantek {

namespace {

// Longest value accepted between the CVAL tags; exactly 64 characters still pass.
constexpr size_t kCvalLimit = 64;

struct Model {
  int code;
  const char* name;
  int channels;
};
// Searched from the top by the low twelve bits of the code. Only the iCanServer rows carry a
// channel count; the 0x4xx recorders have 0 like the cameras.
constexpr Model kModels[] = {
    {0x101, "iCanView100", 0},     {0x102, "iCanView100A", 0},    {0x103, "iCanView110", 0},
    {0x104, "iCanView110W", 0},    {0x105, "iCanView220/260", 0}, {0x106, "iCanView230", 0},
    {0x107, "iCanView240/250", 0}, {0x10A, "iCanView290", 0},     {0x10B, "iCanView280", 0},
    {0x10C, "iCanView222", 0},     {0x10D, "iCanView232", 0},     {0x10E, "iCanView270", 0},
    {0x120, "iCanView322", 0},     {0x121, "iCanView332", 0},     {0x122, "iCanView342", 0},
    {0x123, "iCanView352", 0},     {0x124, "iCanView362", 0},     {0x125, "iCanView372", 0},
    {0x126, "iCanView382", 0},     {0x127, "iCanView392", 0},     {0x12C, "iCanView322MP", 0},
    {0x12D, "iCanView332MP", 0},   {0x12E, "iCanView342MP", 0},   {0x12F, "iCanView362MP", 0},
    {0x130, "iCanView352MP", 0},   {0x131, "iCanView372MP", 0},   {0x132, "iCanView382MP", 0},
    {0x133, "iCanView392MP", 0},   {0x201, "iCanServer440", 4},   {0x202, "iCanServer410", 1},
    {0x203, "iCanServer540", 4},   {0x204, "iCanServer510", 1},   {0x301, "iCanServer440R", 4},
    {0x302, "iCanServer440R_A", 4}, {0x303, "iCanServer540R", 4}, {0x401, "DVR430", 0},
    {0x402, "Digia", 0},           {0x403, "DVR1630", 0},         {0x404, "DVR930", 0},
};

// Accepts leading blanks, one sign and digits up to the end of the text, so "4x" and "5 " both
// fail. On failure *out keeps its old value.
bool ReadInt(std::string_view text, int* out) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const size_t digits = i;
  // Digits stop being taken once value reaches 100000000, so the result has at most nine
  // significant digits and fits an int. In "1234567890" the tenth digit is left over and the end
  // check rejects the text.
  long long value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000000) value = value * 10 + (text[i++] - '0');
  if (i == digits || i != text.size()) return false;
  *out = static_cast<int>(negative ? -value : value);
  return true;
}

// Reads "<int><sep><int>" with blanks allowed around the separator.
bool ReadPair(std::string_view text, char sep, int* a, int* b) {
  const size_t at = text.find(sep);
  if (at == std::string_view::npos) return false;
  // ReadInt refuses trailing blanks, so "640 x 480" needs the blank after 640 removed before it
  // can be read.
  auto trim = [](std::string_view t) {
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    return t;
  };
  return ReadInt(trim(text.substr(0, at)), a) && ReadInt(trim(text.substr(at + 1)), b);
}

}  // namespace

std::optional<int> ParseProductCode(std::string_view page) {
  const auto value = netdev::ValueAfter(page, "a=");
  if (!value) return std::nullopt;
  const std::string_view reply = *value;
  size_t i = 0;
  const size_t word = i;
  while (i < reply.size() && reply[i] != ' ' && reply[i] != '\t' && reply[i] != '\r' && reply[i] != '\n') ++i;
  // The word must not be empty: "a= p261 " stops here, while "a=iCanView p261 " goes on to the
  // 'p'.
  if (i == word) return std::nullopt;
  while (i < reply.size() && (reply[i] == ' ' || reply[i] == '\t' || reply[i] == '\r' || reply[i] == '\n')) ++i;
  if (i >= reply.size() || reply[i] != 'p') return std::nullopt;
  ++i;
  // The window takes up to ten characters, one more than ReadInt's nine digits, so an over-long
  // unsigned number is refused rather than cut to a plausible code. With no digits the window is
  // empty and ReadInt fails too.
  size_t end = i;
  if (end < reply.size() && (reply[end] == '-' || reply[end] == '+')) ++end;
  while (end < reply.size() && reply[end] >= '0' && reply[end] <= '9' && end - i < 10) ++end;
  int code = 0;
  if (!ReadInt(reply.substr(i, end - i), &code)) return std::nullopt;
  return code;
}

std::optional<ModelEntry> ModelOfProductCode(int code) {
  // Bits 8 to 11 select the family: 0x208 gives 0x200 and ends as "Unknown", while -1 gives 0xF00
  // and is refused.
  const int family = code & 0xF00;
  if (code == 0 || family < 0x100 || family > 0x400) return std::nullopt;
  for (const Model& m : kModels)
    if (m.code == (code & 0xFFF)) return ModelEntry{std::string("iCanTek - ") + m.name, m.channels};
  return ModelEntry{"iCanTek - Unknown", 0};
}

std::optional<std::string> CvalAfter(std::string_view page, std::string_view key) {
  // A plain substring search: the first occurrence of key counts, wherever it stands in the page.
  const size_t k = page.find(key);
  if (k == std::string_view::npos) return std::nullopt;
  const size_t open = page.find("<CVAL>", k + key.size());
  if (open == std::string_view::npos) return std::nullopt;
  const size_t start = open + 6;
  const size_t close = page.find("</CVAL>", start);
  // An empty value is still a value: adjacent tags return an empty string, not nullopt.
  if (close == std::string_view::npos || close - start > kCvalLimit) return std::nullopt;
  return std::string(page.substr(start, close - start));
}

std::optional<int> CvalIntAfter(std::string_view page, std::string_view key) {
  auto text = CvalAfter(page, key);
  int value = 0;
  if (!text || !ReadInt(*text, &value)) return std::nullopt;
  return value;
}

SettingsValues ParseSettings(std::string_view page) {
  SettingsValues v;
  // The order fixes the indexes of SettingsValues::image.
  static constexpr const char* kImageKeys[4] = {"Contrast", "Brightness", "Saturation", "Hue"};
  for (int i = 0; i < 4; ++i) v.image[i] = CvalIntAfter(page, kImageKeys[i]);
  if (page.find("Video_Encoding_Type") != std::string_view::npos) {
    // The flag records that the key is present, even when its value cannot be read and encoding
    // stays empty.
    v.hasEncoding = true;
    v.encoding = CvalAfter(page, "Video_Encoding_Type").value_or("");
  }
  if (page.find("Video_Size") != std::string_view::npos) {
    v.hasSize = true;
    int w = 0, h = 0;
    // Both numbers must be positive, so "0 x 480" leaves size empty although hasSize is true.
    if (auto text = CvalAfter(page, "Video_Size"); text && ReadPair(*text, 'x', &w, &h) && w > 0 && h > 0)
      v.size = std::make_pair(w, h);
  }
  if (auto text = CvalAfter(page, "Frame_Rate")) {
    const size_t at = text->find(" Frames");
    if (at != std::string::npos) {
      const std::string number = text->substr(0, at);
      char* end = nullptr;
      const double rate = std::strtod(number.c_str(), &end);
      // strtod also accepts "nan" and "inf", hence the finite test. The end check demands that the
      // whole prefix was a number: "7.5 Frames" gives 7.5, "7.5x Frames" nothing.
      if (end != number.c_str() && *end == '\0' && std::isfinite(rate) && rate > 0) v.frameRate = rate;
    }
  }
  if (auto text = CvalAfter(page, "Audio_Rate")) {
    const size_t at = text->find("K-Audio");
    int rate = 0;
    if (at != std::string::npos && ReadInt(text->substr(0, at), &rate)) v.audioRateK = rate;
  }
  return v;
}

}  // namespace icantek
