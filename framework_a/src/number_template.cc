/*
 * Puts a number into a template without a format function: the first %d receives it, %% gives a
 * percent sign, and a second %d, another letter or a trailing percent sign yields nullopt.
 */
#include "framework_a/number_template.h"

namespace generic {

std::optional<std::string> FormatNumberTemplate(std::string_view tmpl, int number) {
  std::string out;
  out.reserve(tmpl.size() + 11);
  bool used = false;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '%') {
      out += tmpl[i];
      continue;
    }
    if (i + 1 >= tmpl.size()) return std::nullopt;
    const char next = tmpl[++i];
    if (next == '%') {
      out += '%';
    } else if (next == 'd' && !used) {
      out += std::to_string(number);
      used = true;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace generic
