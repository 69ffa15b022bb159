/*
 * Searches reply bytes for the few values the driver wants and gives nullopt for a value that is
 * missing or malformed. The word that ConfigWordOf finds is what ModelTextOf turns into a display
 * name, while the two settings readers work separately on text replies. No state is kept, so calls
 * may come in any order.
 */
#include "mobotix_replies.h"

#include <cstdio>

#include "common/multipart_reader.h"
#include "common/reply_readers.h"

namespace mobotix {

std::optional<std::string> ConfigWordOf(std::span<const uint8_t> reply) {
  size_t start = 0;
  for (; start + 1 < reply.size(); ++start)
    if (reply[start] == 0xFF && reply[start + 1] == 0xD8) break;
  // The first test catches a search that ran out, the second a reply whose end lies before start +
  // 20, where substr would throw. With the marker at 0, a 20-byte reply passes and leaves an empty
  // text.
  if (start + 1 >= reply.size() || start + 20 > reply.size()) return std::nullopt;
  const std::string_view all(reinterpret_cast<const char*>(reply.data()), reply.size());
  std::string_view text = all.substr(start + 20);
  text = text.substr(0, text.find('\0'));
  const auto value = netdev::ValueAfter(text, "CFL=");
  if (!value) return std::nullopt;
  std::string word;
  for (size_t i = 0; i < value->size() && word.size() < 127; ++i) {
    const unsigned char c = static_cast<unsigned char>((*value)[i]);
    if (c <= 0x20 || c == 0x7F) break;
    word.push_back(static_cast<char>(c));
  }
  if (word.empty()) return std::nullopt;
  return word;
}

std::string ModelTextOf(std::string_view word) {
  struct Row {
    std::string_view a, b, model;
  };
  static constexpr Row kModels[] = {
      {"M12", "", "MOBOTIX - DualNight M12"},
      {"M22", "D22", "MOBOTIX - Allround M22/MonoDome D22"},
      {"D12", "", "MOBOTIX - DualDome D12"},
      {"Q22", "", "MOBOTIX - Hemispheric Q22"},
  };
  // Rows are tried in order, so "D22-M12" gives the M12 text. An empty b has to be skipped because
  // finding an empty string succeeds at 0, which would let the first row take every word.
  for (const Row& r : kModels)
    if (word.find(r.a) != std::string_view::npos ||
        (!r.b.empty() && word.find(r.b) != std::string_view::npos))
      return std::string(r.model);
  return ("MOBOTIX - " + std::string(word)).substr(0, 63);
}

std::optional<int> SettingOf(std::string_view reply, std::string_view key) {
  const auto value = netdev::ValueAfter(reply, key, {.separator = "="});
  return value ? netdev::ParseHeaderInt(value->substr(0, 16)) : std::nullopt;
}

std::optional<PictureSize> SizeSettingOf(std::string_view reply) {
  const auto value = netdev::ValueAfter(reply, "size", {.separator = "="});
  if (!value) return std::nullopt;
  const size_t x = value->find('x');
  // x is also the number of characters in the width, so this bounds what goes to the number
  // parser.
  if (x == std::string_view::npos || x > 11) return std::nullopt;
  const auto w = netdev::ParseHeaderInt(value->substr(0, x));
  const auto h = netdev::ParseHeaderInt(value->substr(x + 1, 12));
  if (!w || !h) return std::nullopt;
  return PictureSize{*w, *h};
}

}  // namespace mobotix
