// Templates of the description files that take one number (stream and profile URLs, control
// paths, CGI values). They are configuration, not format strings: the number goes in through our
// own substitution, and a template with any other conversion is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace generic {

// The template with its "%d" replaced by the decimal number and each "%%" by "%"; a template
// without "%d" comes back as it is (with "%%" folded). nullopt for a second "%d" or any other '%'
// sequence.
std::optional<std::string> FormatNumberTemplate(std::string_view tmpl, int number);

}  // namespace generic
