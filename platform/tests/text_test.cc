// Copies into fixed fields: cut to fit and always terminated.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/text.h"

namespace {

// Runs CopyText over fields of several sizes and checks the text left behind, with one byte always
// kept for the terminator: eight letters in a field of 8 leave seven.
TEST(CopyText, CutsToTheFieldAndTerminates) {
  struct Case {
    const char* name;
    const char* src;
    size_t size;
    const char* expected;
  } cases[] = {
      {"fits", "abc", 8, "abc"},
      {"exactly one short", "abcdefg", 8, "abcdefg"},
      {"cut", "abcdefgh", 8, "abcdefg"},
      {"empty", "", 8, ""},
      {"null is empty", nullptr, 8, ""},
      {"one byte holds only the end", "abc", 1, ""},
  };
  for (const auto& c : cases) {
    char field[8];
    // Filled with non-zero bytes, so a terminator found later was written by the copy.
    std::memset(field, 'x', sizeof field);
    platform::CopyText(field, c.size, c.src);
    EXPECT_STREQ(field, c.expected) << c.name;
  }
}

TEST(CopyText, LeavesAFieldOfNoSizeAndTakesStringsAndArrays) {
  char field[4] = {'x', 'x', 'x', 'x'};
  platform::CopyText(field, 0, "abc");
  EXPECT_EQ(field[0], 'x');
  platform::CopyText(field, sizeof field, std::string("abcdef"));
  EXPECT_STREQ(field, "abc");
  // The field still holds "abc", so the shorter text must bring its own terminator.
  platform::CopyText(field, sizeof field, std::string("z"));
  EXPECT_STREQ(field, "z");
}

}  // namespace
