/*
 * Turns page text into a model word and image values into request lines, without any network
 * access. The range and the request of a property come from the same table row, so the two stay in
 * step.
 */
#include "iqeye_pages.h"

#include <algorithm>
#include <cstdio>

namespace iqeye {
namespace {

struct ImageRow {
  ImageRange range;
  const char* oid;
  double low, high;  // the sent value's limits
};
// The row index is the property number, so the order is fixed. Limits are the range divided by
// 100: 10 to 255 becomes 0.1 to 2.55.
constexpr ImageRow kImageRows[] = {
    {{20, 100, 5, 45}, "OidTB1.2.1", 0.2, 1.0},
    {{10, 255, 5, 50}, "OidTB1.2.8.4", 0.1, 2.55},
    {{0, 199, 5, 100}, "OidTB1.2.21", 0.0, 1.99},
};

}  // namespace

std::optional<std::string> TitleModelOf(std::string_view page) {
  constexpr std::string_view kTitle = "<title>";
  const size_t at = page.find("<title>IQ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string word;
  // Starts right after the tag, so the word keeps its "IQ".
  for (size_t i = at + kTitle.size(); i < page.size() && word.size() < 55; ++i) {
    // Unsigned, so that bytes above 0x7F do not count as negative and end the word.
    const unsigned char c = static_cast<unsigned char>(page[i]);
    if (c <= 0x20 || c == '<' || c == 0x7F) break;
    word.push_back(static_cast<char>(c));
  }
  return word;
}

std::optional<ImageRange> ImageRangeOf(long property) {
  if (property < 0 || property > 2) return std::nullopt;
  return kImageRows[property].range;
}

std::optional<std::string> ImageRequestOf(long property, long value) {
  if (property < 0 || property > 2) return std::nullopt;
  const ImageRow& row = kImageRows[property];
  const double sent = std::clamp(static_cast<double>(value) / 100.0, row.low, row.high);
  char line[96];
  std::snprintf(line, sizeof line, "GET /set.oid?%s=%0.2f HTTP/1.1", row.oid, sent);
  return std::string(line);
}

}  // namespace iqeye
