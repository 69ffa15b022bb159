// The IQeye page title and the set.oid requests of the three image values, with bad inputs.
#include "iqeye_pages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Matching is case-sensitive and needs "IQ" directly after the tag. A page cut off after "IQ"
// still gives that much, and in the oversized row 2 + 53 characters make up the limit of 55.
TEST(IqeyeTitle, FirstWordOfAnIqTitle) {
  struct Case {
    const char* name;
    std::string page;
    std::optional<std::string> word;  // nullopt: not recognised
  } cases[] = {
      {"two words", "<html><title>IQeye3 Megapixel</title>", "IQeye3"},
      {"one word", "<title>IQ511</title>", "IQ511"},
      {"not IQ", "<title>Camera</title>", std::nullopt},
      {"upper-case tag", "<TITLE>IQeye3</TITLE>", std::nullopt},
      {"truncated", "<title>IQ", "IQ"},
      {"oversized", "<title>IQ" + std::string(300, 'x'), "IQ" + std::string(53, 'x')},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = iqeye::TitleModelOf(c.page);
    EXPECT_EQ(got, c.word);
  }
}

// Each property is tried below and above its limits: 300 for property 1 would be 3.00 and is held
// to 2.55, while 5 would be 0.05 and is raised to 0.10.
TEST(IqeyeImage, RangesAndClampedValues) {
  struct Case {
    long property, value;
    const char* request;
  } cases[] = {
      {1, 300, "GET /set.oid?OidTB1.2.8.4=2.55 HTTP/1.1"}, {1, 5, "GET /set.oid?OidTB1.2.8.4=0.10 HTTP/1.1"},
      {1, 50, "GET /set.oid?OidTB1.2.8.4=0.50 HTTP/1.1"},  {0, 10, "GET /set.oid?OidTB1.2.1=0.20 HTTP/1.1"},
      {0, 145, "GET /set.oid?OidTB1.2.1=1.00 HTTP/1.1"},   {0, 45, "GET /set.oid?OidTB1.2.1=0.45 HTTP/1.1"},
      {2, -30, "GET /set.oid?OidTB1.2.21=0.00 HTTP/1.1"},  {2, 250, "GET /set.oid?OidTB1.2.21=1.99 HTTP/1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // A missing request becomes an empty text, so it fails the comparison instead of throwing.
    EXPECT_EQ(iqeye::ImageRequestOf(c.property, c.value).value_or(""), c.request);
  }
  // The properties just outside 0 to 2, on both sides, must give no request.
  EXPECT_FALSE(iqeye::ImageRequestOf(3, 1).has_value());
  EXPECT_FALSE(iqeye::ImageRequestOf(-1, 1).has_value());
  const auto r = iqeye::ImageRangeOf(1);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->min, 10);
  EXPECT_EQ(r->max, 255);
  EXPECT_EQ(r->step, 5);
  EXPECT_EQ(r->def, 50);
  EXPECT_FALSE(iqeye::ImageRangeOf(3).has_value());
}

}  // namespace
