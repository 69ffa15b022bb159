// The 2012 build's key=value parser: fixed terminators and a split that never overflows its fields.
#include "framework_b/profile_parser_2012.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

TEST(FwbProfileParser2012, TerminatorsStayWhateverTheSeparators) {
  fwb::CProfileParser2012 p;
  EXPECT_EQ(p.m_cSeparator, '=');
  EXPECT_EQ(p.m_cListSeparator, ',');
  EXPECT_EQ(p.m_bstrText, "");
  EXPECT_EQ(p.GetProfileCount(), 0);
  for (int round = 0; round < 2; ++round) {
    for (char c : std::string("\n\r#&,;@")) EXPECT_EQ(p.IsTerminator(c), 1) << int(c) << " round " << round;
    for (char c : std::string("a =:|\t\"")) EXPECT_EQ(p.IsTerminator(c), 0) << int(c) << " round " << round;
    EXPECT_EQ(p.IsTerminator('\0'), 0);
    p.SetSeparators(':', '|');
  }
  EXPECT_EQ(p.m_cSeparator, ':');
  EXPECT_EQ(p.m_cListSeparator, '|');
  char out[32];
  ASSERT_EQ(p.GetValue("Codec: H.264;next", "codec", out, sizeof out), 1);
  EXPECT_STREQ(out, "H.264");
  ASSERT_EQ(p.GetValue("list:a|b,c", "list", out, sizeof out), 1);
  EXPECT_STREQ(out, "a|b");
}

TEST(FwbProfileParser2012, SplitKeyValueStaysInsideItsFields) {
  struct Case {
    const char* text;
    int keySize, valueSize;
    int result;
    const char* key;
    const char* value;
  } cases[] = {
      {"  Name =x,y", 8, 8, 1, "Name ", "x"},
      {"\t\r\nk=v", 8, 8, 1, "k", "v"},
      {"=v", 8, 8, 1, "", "v"},
      {"k=", 8, 8, 1, "k", ""},
      {"k=a#b", 8, 8, 1, "k", "a"},
      {"k=a&b", 8, 8, 1, "k", "a"},
      {"k=a@b", 8, 8, 1, "k", "a"},
      {"k=a;b", 8, 8, 1, "k", "a"},
      {"k=a\r\nb", 8, 8, 1, "k", "a"},
      {"k=a b=c", 8, 8, 1, "k", "a b=c"},
      // The separator within the first keySize - 1 characters: six of eight, not seven.
      {"abcdef=1", 8, 8, 1, "abcdef", "1"},
      {"abcdefg=1", 8, 8, 0, nullptr, nullptr},
      {"abcdefghijklmnopqrstuvwxyz=1", 8, 8, 0, nullptr, nullptr},
      // A long value is cut to the field.
      {"k=0123456789abcdef", 8, 8, 1, "k", "0123456"},
      {"k=0123456789abcdef", 8, 1, 1, "k", ""},
      // Malformed and degenerate lines.
      {"no separator here", 32, 8, 0, nullptr, nullptr},
      {"", 8, 8, 0, nullptr, nullptr},
      {"   ", 8, 8, 0, nullptr, nullptr},
      // With a key field of two the separator may only be the first character.
      {"k=v", 2, 8, 0, nullptr, nullptr},
      {"=v", 2, 8, 1, "", "v"},
      {"k=v", 1, 8, 0, nullptr, nullptr},
      {"k=v", 0, 8, 0, nullptr, nullptr},
      {"k=v", -5, 8, 0, nullptr, nullptr},
      {"k=v", 8, 0, 0, nullptr, nullptr},
      {"k=v", 8, -1, 0, nullptr, nullptr},
  };
  fwb::CProfileParser2012 p;
  for (const Case& c : cases) {
    // Fields of exactly the given size on the heap, so that a write past them is caught.
    const auto keyField = std::make_unique<char[]>(static_cast<size_t>(std::max(c.keySize, 1)));
    const auto valueField = std::make_unique<char[]>(static_cast<size_t>(std::max(c.valueSize, 1)));
    std::memset(keyField.get(), 'K', static_cast<size_t>(std::max(c.keySize, 1)));
    std::memset(valueField.get(), 'V', static_cast<size_t>(std::max(c.valueSize, 1)));
    const int r = p.SplitKeyValue(c.text, keyField.get(), c.keySize, valueField.get(), c.valueSize);
    EXPECT_EQ(r, c.result) << c.text << " " << c.keySize << "/" << c.valueSize;
    if (r != 1) {
      EXPECT_EQ(keyField[0], 'K') << c.text;
      continue;
    }
    EXPECT_STREQ(keyField.get(), c.key) << c.text;
    EXPECT_STREQ(valueField.get(), c.value) << c.text;
  }
  EXPECT_EQ(p.SplitKeyValue(nullptr, nullptr, 8, nullptr, 8), 0);
  char k[8], v[8];
  EXPECT_EQ(p.SplitKeyValue(nullptr, k, sizeof k, v, sizeof v), 0);
  EXPECT_EQ(p.SplitKeyValue("k=v", k, sizeof k, nullptr, sizeof v), 0);
}

}  // namespace
