// The host's brand-name buffer filled within its size: whole names only, always terminated.
#include "common/brand_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs BrandNamesWriter over a table of buffer sizes and name lists, checking the text, the answer
// of each Add and the bytes behind the buffer. The size in a Case counts the terminator, and added
// holds one answer per name, in order. The buffer starts out full of 'G', so a terminator the
// writer did not place shows up in the text.
struct Case {
  const char* name;
  size_t size;
  std::vector<std::string> names;
  std::string expected;
  std::vector<bool> added;
};

TEST(BrandNamesWriter, WritesWholeNamesWithinTheSize) {
  const Case cases[] = {
      {"no names give an empty text", 8, {}, "", {}},
      {"one name", 8, {"abc"}, "abc", {true}},
      {"names joined by commas", 16, {"abc", "de", "f"}, "abc,de,f", {true, true, true}},
      {"text and terminator fill the buffer exactly", 8, {"abc", "def"}, "abc,def", {true, true}},
      {"one byte too long: the name is left out whole", 8, {"abc", "defg"}, "abc", {true, false}},
      {"after a name that did not fit, a short one is left out too", 8, {"abc", "defg", "h"}, "abc",
       {true, false, false}},
      {"a single name filling the buffer exactly", 8, {"abcdefg"}, "abcdefg", {true}},
      {"a single name one byte too long", 8, {"abcdefgh"}, "", {false}},
      {"a buffer of one byte holds only the terminator", 1, {"a"}, "", {false}},
      {"an empty name still takes its separator", 8, {"", "a"}, ",a", {true, true}},
      {"the shared size", kBrandNamesSize, {std::string(kBrandNamesSize - 1, 'x'), "y"},
       std::string(kBrandNamesSize - 1, 'x'), {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Old text before, and guard bytes after the buffer that must stay untouched.
    std::vector<char> buffer(c.size + 16, 'G');
    std::vector<bool> added;
    // The row without names reads the buffer with no Add made, so construction alone must
    // terminate it.
    netdev::BrandNamesWriter out(buffer.data(), c.size);
    // A refused name closes the list: in 8 bytes "abc,defg" would need 9, and "h" is then refused
    // too, although "abc,h" needs only 6.
    for (const std::string& n : c.names) added.push_back(out.Add(n));
    EXPECT_EQ(std::string(buffer.data()), c.expected);
    EXPECT_EQ(added, c.added);
    for (size_t i = c.size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'G') << "byte " << i;
  }
}

}  // namespace
