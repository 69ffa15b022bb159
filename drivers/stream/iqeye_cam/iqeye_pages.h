// What iqeye_cam reads from and writes to its cameras, as pure functions: the model of the
// "/iqeyevid.html" title and the set.oid requests of the three image values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace iqeye {

// The first word of a title beginning "IQ" (from after "<title>" up to a blank, a '<' or a
// control character, at most 55 characters, so "IQeye - <word>" fits the host's 64 bytes);
// nullopt without "<title>IQ".
std::optional<std::string> TitleModelOf(std::string_view page);

struct ImageRange {
  long min, max, step, def;
};
// The range of image property 0 to 2; nullopt for any other.
std::optional<ImageRange> ImageRangeOf(long property);
// The request line of image property 0 to 2 with the value divided by 100, held to the
// property's limits and printed with two decimals; nullopt for any other property.
std::optional<std::string> ImageRequestOf(long property, long value);

}  // namespace iqeye
