/*
 * Checks, row by row, that a template takes one number in at most one %d, that %% becomes a single
 * percent sign, and that other conversions, widths such as %05d and a lone trailing % are refused.
 */
#include <gtest/gtest.h>

#include "framework_a/number_template.h"

namespace {

TEST(FwbNumberTemplate, OneNumberGoesInAndOtherConversionsAreRefused) {
  struct Case {
    const char* tmpl;
    int number;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"live%d", 2, "live2"},
      {"track%d/x", -1, "track-1/x"},
      {"plain", 7, "plain"},
      {"", 1, ""},
      {"100%%/s%d", 3, "100%/s3"},
      {"%d%d", 1, nullptr},
      {"live%s", 1, nullptr},
      {"%n", 1, nullptr},
      {"%05d", 1, nullptr},
      {"end%", 1, nullptr},
  };
  for (const Case& c : cases) {
    const auto r = generic::FormatNumberTemplate(c.tmpl, c.number);
    // An empty text is a valid result, distinct from a refusal, which only a null pointer marks.
    if (c.out) {
      ASSERT_TRUE(r.has_value()) << c.tmpl;
      EXPECT_EQ(*r, c.out) << c.tmpl;
    } else {
      EXPECT_FALSE(r.has_value()) << c.tmpl;
    }
  }
}

}  // namespace
