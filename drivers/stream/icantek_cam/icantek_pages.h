// The iCanTek pages the driver reads: the product code of the description page and the values of
// the XML settings page. Pure functions over the reply text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace icantek {

// The number after "a=<word> p" ("a=%s p%d "); nullopt without one.
std::optional<int> ParseProductCode(std::string_view reply);

struct ModelEntry {
  std::string text;  // "iCanTek - <name>", "iCanTek - Unknown" for an unlisted model of a family
  int channels = 0;  // 4 or 1 for the video servers, 0 for the others
};
// nullopt for code 0 and for a family outside 0x100 to 0x400.
std::optional<ModelEntry> ModelOfProductCode(int code);

// The first "<CVAL>" after key, and the text up to "</CVAL>"; nullopt without the key, without a
// "<CVAL>" after it, or without its end within 64 characters.
std::optional<std::string> CvalAfter(std::string_view page, std::string_view key);
// The same read with "%d" (a whole text of blanks, a sign and digits, nothing else).
std::optional<int> CvalIntAfter(std::string_view page, std::string_view key);

struct SettingsValues {
  std::optional<int> image[4];  // contrast, brightness, saturation, hue (image properties 0 to 3)
  bool hasEncoding = false;
  std::string encoding;  // the "Video_Encoding_Type" value
  bool hasSize = false;  // the "Video_Size" key is there
  std::optional<std::pair<int, int>> size;  // "<w> x <h>", both above 0
  std::optional<double> frameRate;          // "<rate> Frames", above 0
  std::optional<int> audioRateK;            // "<n>K-Audio"
};
SettingsValues ParseSettings(std::string_view page);

}  // namespace icantek
